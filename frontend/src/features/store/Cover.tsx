// A card's cover: painted from its colour, the cover image over it once it has loaded, else six
// drawn strings. The colour was checked as "#rrggbb" by the back end; it is checked again here
// before it reaches a style.
import { useQuery } from "@tanstack/react-query";
import { classNames } from "../../kit/classNames";
import type { MarketCard } from "./api";
import { imageQuery } from "./queries";

const hex = /^#[0-9a-fA-F]{6}$/;
const widths = [1, 1.3, 1.6, 2, 2.4, 2.9];

export function coverStyle(colour: string): { background: string } | undefined {
  if (!hex.test(colour)) return undefined;
  return {
    background: [
      `radial-gradient(circle at 88% -10%, color-mix(in srgb, ${colour}, white 70%) 0%, transparent 55%)`,
      `linear-gradient(140deg, ${colour}, color-mix(in srgb, ${colour}, black 45%))`,
    ].join(", "),
  };
}

export function Cover({ card, className }: { card: MarketCard; className?: string }) {
  const image = useQuery({ ...imageQuery(card.cover ?? ""), enabled: card.cover !== undefined });
  const url = card.cover !== undefined ? image.data : undefined;
  return (
    <div
      data-cover={url ? "image" : "drawn"}
      className={classNames("relative overflow-hidden bg-surface-2", className)}
      style={coverStyle(card.colour)}
    >
      {url ? (
        <img src={url} alt="" className="absolute inset-0 size-full object-cover" />
      ) : (
        <svg viewBox="0 0 100 100" preserveAspectRatio="none" aria-hidden className="absolute inset-0 size-full">
          {widths.map((w, i) => (
            <line
              key={i}
              x1={0}
              y1={30 + 9 * i + 7}
              x2={100}
              y2={30 + 9 * i - 7}
              stroke="white"
              strokeOpacity={0.35}
              strokeWidth={w}
              vectorEffect="non-scaling-stroke"
            />
          ))}
        </svg>
      )}
    </div>
  );
}
