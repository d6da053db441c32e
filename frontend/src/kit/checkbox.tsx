import { Checkbox as CheckboxPrimitive } from "@base-ui/react/checkbox";
import { CheckIcon } from "lucide-react";
import type { ComponentProps } from "react";
import { classNames, type Classed } from "./classNames";

export function Checkbox({ className, ...props }: Classed<ComponentProps<typeof CheckboxPrimitive.Root>>) {
  return (
    <CheckboxPrimitive.Root
      data-slot="checkbox"
      className={classNames(
        "relative inline-flex size-4 shrink-0 items-center justify-center rounded-sm border border-border-strong bg-border-strong/30 outline-none data-checked:border-brand data-checked:bg-brand focus-visible:shadow-[0_0_0_2px_var(--ring)] after:absolute after:-inset-x-3 after:-inset-y-2 after:content-['']",
        className,
      )}
      {...props}
    >
      <CheckboxPrimitive.Indicator data-slot="checkbox-indicator" className="text-brand-ink">
        <CheckIcon className="size-3.5" strokeWidth={3} />
      </CheckboxPrimitive.Indicator>
    </CheckboxPrimitive.Root>
  );
}
