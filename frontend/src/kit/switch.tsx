import { Switch as SwitchPrimitive } from "@base-ui/react/switch";
import type { ComponentProps } from "react";
import { classNames, type Classed } from "./classNames";

export function Switch({ className, ...props }: Classed<ComponentProps<typeof SwitchPrimitive.Root>>) {
  return (
    <SwitchPrimitive.Root
      data-slot="switch"
      className={classNames(
        "relative inline-flex h-5 w-9 shrink-0 items-center rounded-full border border-transparent bg-border-strong p-0.5 outline-none transition-colors duration-200 ease-settle motion-transition data-checked:bg-good focus-visible:shadow-[0_0_0_2px_var(--ring)] data-disabled:cursor-not-allowed data-disabled:opacity-50 after:absolute after:-inset-2 after:content-['']",
        className,
      )}
      {...props}
    >
      <SwitchPrimitive.Thumb
        data-slot="switch-thumb"
        className="pointer-events-none block size-4 rounded-full bg-text shadow-sm transition-transform duration-200 ease-settle motion-transition data-checked:translate-x-4"
      />
    </SwitchPrimitive.Root>
  );
}
