// The top edge of the scrolled message area. Scrolling stops anywhere, so
// the edge under the title often runs through a line of text; the area then
// hides what shows of that line, so that its text starts with a whole line.

// How many pixels below the area's top edge the line it cuts through still
// shows; 0 when the area is not scrolled or no line crosses the edge. Only
// boxes that reach across the edge are looked into, so a long thread costs
// no more than a short one.
export function cutLineHeight(area: HTMLElement): number {
  if (area.scrollTop <= 0) return 0;
  const edge = area.getBoundingClientRect().top + area.clientTop;
  const range = area.ownerDocument.createRange();
  let cut = 0;
  const look = (node: Node) => {
    for (const child of node.childNodes) {
      if (child.nodeType === Node.TEXT_NODE) {
        range.selectNodeContents(child);
        for (const line of range.getClientRects()) {
          if (line.top < edge && line.bottom > edge) cut = Math.max(cut, line.bottom - edge);
        }
      } else if (child instanceof Element) {
        const box = child.getBoundingClientRect();
        if (box.top < edge && box.bottom > edge) look(child);
      }
    }
  };
  look(area);
  range.detach();
  // A line never takes more than a part of the area; anything taller is no
  // line of text.
  return cut < area.clientHeight / 2 ? Math.ceil(cut) : 0;
}

// Hides the cut line (through the area's mask, see the style sheet).
export function hideCutLine(area: HTMLElement): void {
  const cut = cutLineHeight(area);
  if (cut > 0) area.style.setProperty("--cut-line", `${cut}px`);
  else area.style.removeProperty("--cut-line");
  area.toggleAttribute("data-cut-line", cut > 0);
}
