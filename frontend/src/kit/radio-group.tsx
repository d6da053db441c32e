import { RadioGroup as RadioGroupPrimitive } from "@base-ui/react/radio-group";
import { Radio as RadioPrimitive } from "@base-ui/react/radio";
import type { ComponentProps } from "react";
import { classNames, type Classed } from "./classNames";

export function RadioGroup({ className, ...props }: Classed<ComponentProps<typeof RadioGroupPrimitive>>) {
  return <RadioGroupPrimitive data-slot="radio-group" className={classNames("grid gap-2", className)} {...props} />;
}

export function RadioGroupItem({ className, ...props }: Classed<ComponentProps<typeof RadioPrimitive.Root>>) {
  return (
    <RadioPrimitive.Root
      data-slot="radio-group-item"
      className={classNames(
        "inline-flex size-4 shrink-0 items-center justify-center rounded-full border border-border-strong bg-border-strong/30 outline-none data-checked:border-brand data-checked:bg-brand focus-visible:shadow-[0_0_0_2px_var(--ring)]",
        className,
      )}
      {...props}
    >
      <RadioPrimitive.Indicator data-slot="radio-group-indicator" className="size-1.5 rounded-full bg-brand-ink" />
    </RadioPrimitive.Root>
  );
}
