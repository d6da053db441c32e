import { Switch as SwitchPrimitive } from "@base-ui/react/switch";
import { Collapsible as CollapsiblePrimitive } from "@base-ui/react/collapsible";
import { Checkbox as CheckboxPrimitive } from "@base-ui/react/checkbox";
import { RadioGroup as RadioGroupPrimitive } from "@base-ui/react/radio-group";
import { Radio as RadioPrimitive } from "@base-ui/react/radio";
import { Toggle as TogglePrimitive } from "@base-ui/react/toggle";
import { CheckIcon, LoaderCircleIcon } from "lucide-react";
import type { ComponentProps } from "react";
import { classNames } from "./classNames";

type Classed<T> = Omit<T, "className"> & { className?: string };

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

export function Collapsible(props: ComponentProps<typeof CollapsiblePrimitive.Root>) {
  return <CollapsiblePrimitive.Root data-slot="collapsible" {...props} />;
}
export function CollapsibleTrigger(props: ComponentProps<typeof CollapsiblePrimitive.Trigger>) {
  return <CollapsiblePrimitive.Trigger data-slot="collapsible-trigger" {...props} />;
}
export function CollapsibleContent(props: ComponentProps<typeof CollapsiblePrimitive.Panel>) {
  return <CollapsiblePrimitive.Panel data-slot="collapsible-content" {...props} />;
}

export const inputClass =
  "h-[34px] w-full min-w-0 rounded-md border border-border-strong bg-surface-2 px-3 text-body text-text outline-none placeholder:text-text-4 focus-visible:shadow-[0_0_0_2px_var(--ring)] focus-visible:outline-none disabled:pointer-events-none disabled:opacity-50 aria-invalid:border-bad";

export function Input({ className, ...props }: ComponentProps<"input">) {
  return <input data-slot="input" className={classNames(inputClass, className)} {...props} />;
}

export function Textarea({ className, ...props }: ComponentProps<"textarea">) {
  return (
    <textarea
      data-slot="textarea"
      className={classNames(inputClass, "h-auto resize-none py-2 leading-[1.45]", className)}
      {...props}
    />
  );
}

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

export function Spinner({ className, ...props }: ComponentProps<"svg">) {
  return (
    <LoaderCircleIcon
      data-slot="spinner"
      role="status"
      aria-label="Loading"
      className={classNames("size-4 animate-spin", className)}
      {...props}
    />
  );
}

export function Skeleton({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="skeleton" className={classNames("animate-pulse rounded-md bg-surface-3", className)} {...props} />;
}

export function Empty({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="empty"
      className={classNames("flex flex-col items-center justify-center gap-3 rounded-xl border-dashed p-6 text-center text-balance", className)}
      {...props}
    />
  );
}
export function EmptyHeader({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="empty-header" className={classNames("flex max-w-sm flex-col items-center gap-1", className)} {...props} />;
}
export function EmptyIcon({
  className,
  variant = "default",
  ...props
}: ComponentProps<"div"> & { variant?: "default" | "icon" }) {
  return (
    <div
      data-slot="empty-icon"
      data-variant={variant}
      className={classNames(
        "flex shrink-0 items-center justify-center",
        variant === "icon" && "mb-2 size-12 rounded-xl bg-surface-2 text-text-3 [&_svg]:size-[22px]",
        className,
      )}
      {...props}
    />
  );
}
export function EmptyTitle({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="empty-title" className={classNames("font-heading text-title font-semibold", className)} {...props} />;
}
export function EmptyDescription({ className, ...props }: ComponentProps<"p">) {
  return (
    <p
      data-slot="empty-description"
      className={classNames(
        "m-0 text-callout text-text-3 [&_a]:underline [&_a]:underline-offset-4 [&_a:hover]:text-brand",
        className,
      )}
      {...props}
    />
  );
}
export function EmptyContent({ className, ...props }: ComponentProps<"div">) {
  return (
    <div data-slot="empty-content" className={classNames("flex w-full max-w-sm flex-col items-center gap-2.5 text-body", className)} {...props} />
  );
}
