// Class-name joining with conflict resolution: a later utility class of a group wins, and the
// application's own type scale, letter spacings and easing curves count as groups too.
import { clsx, type ClassValue } from "clsx";
import { extendTailwindMerge } from "tailwind-merge";

export const typeScale = ["micro", "caption", "footnote", "callout", "body", "heading", "title", "large-title", "display"];

const merge = extendTailwindMerge({
  extend: {
    classGroups: {
      "font-size": [{ text: typeScale }],
      tracking: [{ tracking: ["caps", "display"] }],
      ease: [{ ease: ["settle", "pop"] }],
    },
  },
});

export function classNames(...values: ClassValue[]): string {
  return merge(clsx(values));
}

// A component's props with its class name narrowed to a plain string, which classNames takes.
export type Classed<T> = Omit<T, "className"> & { className?: string };
