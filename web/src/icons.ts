// The pages' small icons, drawn as paths on a 16-unit square: emoji are
// missing from many Linux desktops' fonts and draw as empty boxes there.
export const ICONS = {
  topics: "M2 3h12v2H2zm0 4h12v2H2zm0 4h12v2H2z",
  add: "M7 2h2v5h5v2H9v5H7V9H2V7h5z",
  pin: "M10.5 1 15 5.5l-1.4 1.4-.7-.7-2.8 2.8.7 3.5-1.4 1.4-2.8-2.8L2.4 15.3 1 14.6l4.2-4.2-2.8-2.8 1.4-1.4 3.5.7 2.8-2.8-.7-.7z",
  collapse: "M2 7h12v2H2z",
  globe:
    "M8 1a7 7 0 1 0 0 14A7 7 0 0 0 8 1zm4.9 6h-2a11 11 0 0 0-1-4 5 5 0 0 1 3 4zM8 3c.6.8 1.2 2.2 1.4 4H6.6C6.8 5.2 7.4 3.8 8 3zM6.1 3a11 11 0 0 0-1 4h-2a5 5 0 0 1 3-4zM3.1 9h2a11 11 0 0 0 1 4 5 5 0 0 1-3-4zM8 13c-.6-.8-1.2-2.2-1.4-4h2.8c-.2 1.8-.8 3.2-1.4 4zm1.9 0a11 11 0 0 0 1-4h2a5 5 0 0 1-3 4z",
  snip: "M2 2h4v2H4v2H2zm8 0h4v4h-2V4h-2zM2 10h2v2h2v2H2zm10 0h2v4h-4v-2h2z",
  picture: "M2 3h12v10H2zm2 2v5l3-3 2 2 1-1 2 2V5zm6 1a1 1 0 1 0 2 0 1 1 0 0 0-2 0z",
  file: "M10.5 3.5 5 9a1.4 1.4 0 0 0 2 2l5.5-5.5a2.8 2.8 0 0 0-4-4L3 7a4.2 4.2 0 0 0 6 6l4.5-4.5-1-1L8 12a2.8 2.8 0 0 1-4-4l5.5-5.5a1.4 1.4 0 0 1 2 2L6 10l-.5-.5 5.5-5.5z",
  paste: "M6 1h4v2h3v12H3V3h3zm1 1v2h2V2zM5 5v8h6V5h-1v1H6V5z",
  trash: "M6 1h4v1h4v2H2V2h4zM3 5h10l-1 10H4zm3 2v6h1V7zm3 0v6h1V7z",
  link: "M6.5 9.5 9.5 6.5l1 1-3 3zM5 8 3.5 9.5a2 2 0 0 0 3 3L8 11l1 1-1.5 1.5a3.5 3.5 0 0 1-5-5L4 7zm6 0 1.5-1.5a2 2 0 0 0-3-3L8 5 7 4l1.5-1.5a3.5 3.5 0 0 1 5 5L12 9z",
  history: "M8 1a7 7 0 1 1-6.6 9.3l1.9-.6A5 5 0 1 0 4 4.6L5.5 6H1V1.5l1.6 1.6A7 7 0 0 1 8 1zm-1 3h2v3.6l2.6 1.5-1 1.7L7 8.8z",
  bell: "M8 1a1 1 0 0 1 1 1v.6A4.5 4.5 0 0 1 12.5 7v3l1.5 2v1H2v-1l1.5-2V7A4.5 4.5 0 0 1 7 2.6V2a1 1 0 0 1 1-1zM6.5 14h3a1.5 1.5 0 0 1-3 0z",
  pause: "M4 3h3v10H4zm5 0h3v10H9z",
  play: "M5 2.5 13.5 8 5 13.5z",
  stop: "M3.5 3.5h9v9h-9z",
  skip: "M2.5 3 9.5 8l-7 5zm8.5 0h2.5v10H11z",
  cup: "M2 4h9.5v4a4 4 0 0 1-4 4H6a4 4 0 0 1-4-4zm9.5 1.2h.8a2.3 2.3 0 0 1 0 4.6h-1.2V8.3h1.2a.8.8 0 0 0 0-1.6h-.8zM2 13.2h9.5v1.3H2z",
} as const;

export type IconName = keyof typeof ICONS;

// The icon as an element, sized to the text around it; it inherits the text's colour.
export function iconSvg(doc: Document, name: IconName, size = 15): SVGSVGElement {
  const svg = doc.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("viewBox", "0 0 16 16");
  svg.setAttribute("width", String(size));
  svg.setAttribute("height", String(size));
  svg.setAttribute("aria-hidden", "true");
  svg.classList.add("page-icon");
  const path = doc.createElementNS("http://www.w3.org/2000/svg", "path");
  path.setAttribute("fill", "currentColor");
  path.setAttribute("d", ICONS[name]);
  svg.append(path);
  return svg;
}
