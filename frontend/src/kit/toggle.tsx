import { Toggle as TogglePrimitive } from "@base-ui/react/toggle";
import type { ComponentProps } from "react";
import { classNames, type Classed } from "./classNames";

const toggleSizes = { default: "h-8 min-w-8", sm: "h-7 min-w-7 text-callout [&_svg]:size-3.5", lg: "h-9 min-w-9" };
const toggleVariants = { default: "bg-transparent", outline: "border border-border-strong" };

export function Toggle({
  className,
  variant = "default",
  size = "default",
  ...props
}: Classed<ComponentProps<typeof TogglePrimitive>> & { variant?: keyof typeof toggleVariants; size?: keyof typeof toggleSizes }) {
  return (
    <TogglePrimitive
      data-slot="toggle"
      className={classNames(
        "inline-flex items-center justify-center gap-1.5 rounded-md px-2.5 text-body font-semibold text-text-2 outline-none hover:bg-surface-2 hover:text-text data-pressed:bg-surface-2 data-pressed:text-text focus-visible:shadow-[0_0_0_2px_var(--ring)] [&_svg]:size-4",
        toggleVariants[variant],
        toggleSizes[size],
        className,
      )}
      {...props}
    />
  );
}
