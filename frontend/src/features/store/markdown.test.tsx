import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Markdown, markdownBlocks, markdownSpans } from "./markdown";

describe("the pack page's Markdown", () => {
  it("reads paragraphs and lists line by line", () => {
    expect(markdownBlocks("One\r\ntwo\n- a\n  - b\nthree\n\nfour")).toEqual([
      { type: "paragraph", text: "One two" },
      { type: "list", items: ["a", "b"] },
      { type: "paragraph", text: "three" },
      { type: "paragraph", text: "four" },
    ]);
  });

  it("needs a non-blank character inside the markers", () => {
    expect(markdownSpans("**bold** and *it* but ** no ** and * no *")).toEqual([
      { type: "strong", text: "bold" },
      { type: "text", text: " and " },
      { type: "em", text: "it" },
      { type: "text", text: " but ** no ** and * no *" },
    ]);
  });

  it("renders markup from the network as text", () => {
    const { container } = render(<Markdown source={'<img src=x onerror="alert(1)"> **<b>hi</b>**'} />);
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("b")).toBeNull();
    expect(container.querySelector("strong")?.textContent).toBe("<b>hi</b>");
  });
});
