// Text widths in the interface font, measured once per size, weight, style and text by a hidden
// SVG text element.
import type { MeasureText, TextStyle } from "./staffTypes";

const widths = new Map<string, number>();
let probe: SVGTextElement | null = null;

function probeElement(): SVGTextElement | null {
  if (probe?.isConnected) return probe;
  if (typeof document === "undefined") return null;
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("class", "notation-probe");
  probe = document.createElementNS("http://www.w3.org/2000/svg", "text");
  svg.appendChild(probe);
  document.body.appendChild(svg);
  return probe;
}

export const measureText: MeasureText = (text: string, style: TextStyle) => {
  const weight = style.bold ? 600 : 400;
  const key = `${style.size}|${weight}|${style.italic ? "i" : "n"}|${text}`;
  const known = widths.get(key);
  if (known !== undefined) return known;
  const el = probeElement();
  let w = text.length * style.size * 0.6;
  if (el && typeof el.getComputedTextLength === "function") {
    el.setAttribute("font-size", String(style.size));
    el.setAttribute("font-weight", String(weight));
    el.setAttribute("font-style", style.italic ? "italic" : "normal");
    el.textContent = text;
    const measured = el.getComputedTextLength();
    if (Number.isFinite(measured) && measured > 0) w = measured;
  }
  widths.set(key, w);
  return w;
};
