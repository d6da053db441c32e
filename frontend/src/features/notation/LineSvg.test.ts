// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { glyphMarkup } from "./LineSvg";

// Texts of a line come from the file (titles, lyrics, chord and marker names): drawn as markup,
// they must stay text whatever they hold.
describe("a line's markup", () => {
  it.each([['<img src=x onerror="alert(1)">'], ["</text><script>alert(1)</script>"], ['Tom & "Jerry" <3']])(
    "keeps %s as text",
    (text) => {
      const svg = document.createElementNS("http://www.w3.org/2000/svg", "g");
      svg.innerHTML = glyphMarkup({
        kind: "text",
        x: 1,
        y: 2,
        text,
        size: 10,
        anchor: "start",
        paint: "text",
        part: '" onmouseover="alert(1)',
      });
      expect(svg.children).toHaveLength(1);
      const drawn = svg.children[0]!;
      expect(drawn.tagName).toBe("text");
      expect(drawn.textContent).toBe(text);
      expect(drawn.getAttribute("data-part")).toBe('" onmouseover="alert(1)');
      expect(drawn.getAttribute("onmouseover")).toBeNull();
    },
  );
});
