// The little Markdown of a pack page's text blocks: paragraphs, "- " lists, **bold** and
// *italic*. The text comes from the network, so it only ever becomes React text and the two
// emphasis elements; nothing in it is read as HTML.
import { Fragment, type ReactNode } from "react";

export type MarkdownBlock = { type: "paragraph"; text: string } | { type: "list"; items: string[] };

export function markdownBlocks(source: string): MarkdownBlock[] {
  const out: MarkdownBlock[] = [];
  let paragraph: string[] | null = null;
  let list: string[] | null = null;
  const end = () => {
    if (paragraph) out.push({ type: "paragraph", text: paragraph.join(" ") });
    if (list) out.push({ type: "list", items: list });
    paragraph = null;
    list = null;
  };
  for (const line of source.split(/\r?\n/)) {
    if (line.trim() === "") {
      end();
      continue;
    }
    const item = /^\s*- (.*)$/.exec(line);
    if (item) {
      if (paragraph) end();
      list ??= [];
      list.push(item[1]!.trim());
    } else {
      if (list) end();
      paragraph ??= [];
      paragraph.push(line.trim());
    }
  }
  end();
  return out;
}

export type Span = { type: "text" | "strong" | "em"; text: string };

// A marker pair needs a non-blank character right inside both markers.
export function markdownSpans(text: string): Span[] {
  const out: Span[] = [];
  const pattern = /\*\*([^\s*](?:.*?[^\s*])?)\*\*|\*([^\s*](?:.*?[^\s*])?)\*/gu;
  let at = 0;
  for (let m = pattern.exec(text); m; m = pattern.exec(text)) {
    if (m.index > at) out.push({ type: "text", text: text.slice(at, m.index) });
    if (m[1] !== undefined) out.push({ type: "strong", text: m[1] });
    else out.push({ type: "em", text: m[2]! });
    at = m.index + m[0].length;
  }
  if (at < text.length) out.push({ type: "text", text: text.slice(at) });
  return out;
}

function Inline({ text }: { text: string }): ReactNode {
  return markdownSpans(text).map((s, i) =>
    s.type === "strong" ? (
      <strong key={i}>{s.text}</strong>
    ) : s.type === "em" ? (
      <em key={i}>{s.text}</em>
    ) : (
      <Fragment key={i}>{s.text}</Fragment>
    ),
  );
}

export function Markdown({ source }: { source: string }) {
  return (
    <div className="flex flex-col gap-3 text-body leading-relaxed text-text-2">
      {markdownBlocks(source).map((b, i) =>
        b.type === "paragraph" ? (
          <p key={i} className="m-0">
            <Inline text={b.text} />
          </p>
        ) : (
          <ul key={i} className="m-0 list-disc pl-5">
            {b.items.map((item, k) => (
              <li key={k}>
                <Inline text={item} />
              </li>
            ))}
          </ul>
        ),
      )}
    </div>
  );
}
