// Grows a text field with its text, up to a height it may not pass.
//
// Measuring the text means letting the field shrink to one line for a
// moment, and a field that scrolls has WebKit show its overlay scrollbar on
// every such change of its scrolled size and then fade it out: seconds of
// frames at full rate (over a core) after a single key. So the field does
// not scroll while it grows, and once it is taller than it may grow it
// scrolls as it is until its text is short enough again.
export function growField(field: HTMLTextAreaElement, maxPx: number): void {
  if (field.style.overflowY === "auto" && field.scrollHeight > field.clientHeight) return;
  field.style.overflowY = "hidden";
  field.style.height = "auto";
  const needed = field.scrollHeight;
  // A hidden field measures nothing: it keeps its natural one line rather
  // than the nil height it would be given.
  if (needed <= 0) return;
  field.style.height = `${Math.min(maxPx, needed)}px`;
  if (needed > maxPx) field.style.overflowY = "auto";
}
