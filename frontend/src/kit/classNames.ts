// Class-name joining with conflict resolution: a later utility class of a group wins, and the
// application's own type scale, letter spacings and easing curves count as groups too.
import { clsx, type ClassValue } from "clsx";
import { extendTailwindMerge } from "tailwind-merge";
import { cva } from "class-variance-authority";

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

// A variant table: base classes, one class list per value of each variant, defaults and
// compound rules; the caller's class comes last, so callers override the table.
type VariantConfig = Parameters<typeof cva>[1];
export function variants<T extends VariantConfig>(base: string, config: T) {
  const table = cva(base, config);
  return (props?: Parameters<typeof table>[0] & { className?: string }) => {
    const { className, ...rest } = props ?? {};
    return classNames(table(rest as Parameters<typeof table>[0]), className);
  };
}
