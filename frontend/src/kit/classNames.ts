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

// A variant table: base classes, one class list per value of each variant, defaults and
// compound rules; the caller's class comes last, so callers override the table.
type Table = Record<string, Record<string, string>>;
type Choice<V extends Table> = { [K in keyof V]?: keyof V[K] & string };

export interface VariantConfig<V extends Table> {
  variants: V;
  defaultVariants?: Choice<V>;
  compoundVariants?: (Choice<V> & { class: string })[];
}

export type VariantProps<V extends Table> = { [K in keyof V]?: (keyof V[K] & string) | null } & { className?: string };

export function variants<V extends Table>(base: string, config: VariantConfig<V>) {
  return (props: VariantProps<V> = {} as VariantProps<V>): string => {
    const chosen: Record<string, string | null | undefined> = {};
    const parts: string[] = [base];
    for (const name of Object.keys(config.variants)) {
      const given = props[name as keyof V];
      const value = given !== undefined ? given : config.defaultVariants?.[name as keyof V];
      chosen[name] = value;
      if (value != null) parts.push(config.variants[name]![value] ?? "");
    }
    for (const rule of config.compoundVariants ?? []) {
      const { class: ruleClass, ...when } = rule;
      if (Object.entries(when).every(([name, value]) => chosen[name] === value)) parts.push(ruleClass);
    }
    return classNames(parts, props.className);
  };
}
