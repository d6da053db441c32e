import { Select as SelectPrimitive } from "@base-ui/react/select";
import { CheckIcon, ChevronDownIcon, ChevronUpIcon } from "lucide-react";
import type { ComponentProps } from "react";
import { classNames } from "./classNames";

export const Select = SelectPrimitive.Root;

export function SelectValue({
  className,
  ...props
}: Omit<ComponentProps<typeof SelectPrimitive.Value>, "className"> & { className?: string }) {
  return (
    <SelectPrimitive.Value
      data-slot="select-value"
      className={classNames("flex-1 truncate text-left data-placeholder:text-text-4", className)}
      {...props}
    />
  );
}

export function SelectTrigger({
  className,
  size = "default",
  children,
  ...props
}: Omit<ComponentProps<typeof SelectPrimitive.Trigger>, "className"> & { className?: string; size?: "default" | "sm" }) {
  return (
    <SelectPrimitive.Trigger
      data-slot="select-trigger"
      data-size={size}
      className={classNames(
        "flex items-center justify-between gap-2 rounded-md border border-border-strong bg-surface-2 pr-2 pl-3 text-body whitespace-nowrap text-text outline-none hover:bg-surface-3 focus-visible:shadow-[0_0_0_2px_var(--ring)] data-disabled:pointer-events-none data-disabled:opacity-50",
        size === "sm" ? "h-7" : "h-[34px]",
        className,
      )}
      {...props}
    >
      {children}
      <SelectPrimitive.Icon>
        <ChevronDownIcon className="size-4 text-text-3" />
      </SelectPrimitive.Icon>
    </SelectPrimitive.Trigger>
  );
}

export function SelectContent({
  className,
  children,
  side = "bottom",
  sideOffset = 4,
  align = "center",
  alignItemWithTrigger = true,
  ...props
}: Omit<ComponentProps<typeof SelectPrimitive.Popup>, "className"> & {
  className?: string;
  side?: "top" | "bottom";
  sideOffset?: number;
  align?: "start" | "center" | "end";
  alignItemWithTrigger?: boolean;
}) {
  return (
    <SelectPrimitive.Portal>
      <SelectPrimitive.Positioner
        side={side}
        sideOffset={sideOffset}
        align={align}
        alignItemWithTrigger={alignItemWithTrigger}
        className="z-[60] outline-none select-none"
      >
        <SelectPrimitive.Popup
          data-slot="select-content"
          className={classNames(
            "popup-motion relative max-h-[var(--available-height)] min-w-[max(var(--anchor-width),9rem)] overflow-y-auto rounded-lg bg-surface-3 p-1 text-text shadow-md hairline outline-none data-[side=none]:transition-none",
            className,
          )}
          {...props}
        >
          <SelectPrimitive.ScrollUpArrow
            data-slot="select-scroll-up-button"
            className="sticky top-0 z-10 flex h-4 w-full items-center justify-center bg-surface-3"
          >
            <ChevronUpIcon className="size-4" />
          </SelectPrimitive.ScrollUpArrow>
          <SelectPrimitive.List>{children}</SelectPrimitive.List>
          <SelectPrimitive.ScrollDownArrow
            data-slot="select-scroll-down-button"
            className="sticky bottom-0 z-10 flex h-4 w-full items-center justify-center bg-surface-3"
          >
            <ChevronDownIcon className="size-4" />
          </SelectPrimitive.ScrollDownArrow>
        </SelectPrimitive.Popup>
      </SelectPrimitive.Positioner>
    </SelectPrimitive.Portal>
  );
}

export function SelectItem({
  className,
  children,
  ...props
}: Omit<ComponentProps<typeof SelectPrimitive.Item>, "className"> & { className?: string }) {
  return (
    <SelectPrimitive.Item
      data-slot="select-item"
      className={classNames(
        "relative flex w-full items-center rounded-md py-1 pr-8 pl-1.5 text-body outline-none select-none data-highlighted:bg-pressed data-highlighted:text-text data-disabled:pointer-events-none data-disabled:opacity-50",
        className,
      )}
      {...props}
    >
      <SelectPrimitive.ItemText>{children}</SelectPrimitive.ItemText>
      <SelectPrimitive.ItemIndicator className="absolute right-2 flex items-center">
        <CheckIcon className="size-4" />
      </SelectPrimitive.ItemIndicator>
    </SelectPrimitive.Item>
  );
}

export function SelectSeparator({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="select-separator" className={classNames("my-1 h-px bg-border-soft", className)} {...props} />;
}
