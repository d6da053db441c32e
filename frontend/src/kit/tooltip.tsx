import { Tooltip as TooltipPrimitive } from "@base-ui/react/tooltip";
import { isValidElement, type ComponentProps, type ReactElement, type ReactNode } from "react";
import { chordText } from "../services/platform";
import { classNames } from "./classNames";

export function TooltipProvider({ children }: { children: ReactNode }) {
  return (
    <TooltipPrimitive.Provider delay={500} timeout={400}>
      {children}
    </TooltipPrimitive.Provider>
  );
}

// A tooltip opened by focus only follows keyboard focus, and never covers a popup its trigger opened.
export function shouldCancelOpening(reason: string, trigger: Element | undefined): boolean {
  if (!trigger) return false;
  if (reason === "trigger-focus" && !trigger.matches(":focus-visible")) return true;
  return trigger.getAttribute("aria-haspopup") !== null && trigger.getAttribute("aria-expanded") === "true";
}

type RootProps = ComponentProps<typeof TooltipPrimitive.Root>;

export function Tooltip({ onOpenChange, ...props }: RootProps) {
  return (
    <TooltipPrimitive.Root
      data-slot="tooltip"
      onOpenChange={(open, details) => {
        if (open && shouldCancelOpening(details.reason, details.trigger)) {
          details.cancel();
          return;
        }
        // Escape closes the tooltip and still reaches the dialog beneath it.
        if (!open && details.reason === "escape-key") details.allowPropagation();
        onOpenChange?.(open, details);
      }}
      {...props}
    />
  );
}

export function TooltipTrigger({ render, ...props }: ComponentProps<typeof TooltipPrimitive.Trigger>) {
  // A trigger drawn as another element keeps that element's own slot.
  return render ? (
    <TooltipPrimitive.Trigger render={render} {...props} />
  ) : (
    <TooltipPrimitive.Trigger data-slot="tooltip-trigger" {...props} />
  );
}

export function TooltipContent({
  className,
  side = "top",
  sideOffset = 6,
  align = "center",
  alignOffset = 0,
  children,
  ...props
}: Omit<ComponentProps<typeof TooltipPrimitive.Popup>, "className"> & {
  className?: string;
  side?: "top" | "bottom" | "left" | "right";
  sideOffset?: number;
  align?: "start" | "center" | "end";
  alignOffset?: number;
}) {
  return (
    <TooltipPrimitive.Portal>
      <TooltipPrimitive.Positioner side={side} sideOffset={sideOffset} align={align} alignOffset={alignOffset} className="z-[60]">
        <TooltipPrimitive.Popup
          data-slot="tooltip-content"
          className={classNames(
            "popup-motion flex w-fit max-w-80 items-center gap-2 rounded-lg bg-surface-3 px-2 py-1 text-footnote text-text tabular-nums shadow-md hairline select-none",
            className,
          )}
          {...props}
        >
          {children}
        </TooltipPrimitive.Popup>
      </TooltipPrimitive.Positioner>
    </TooltipPrimitive.Portal>
  );
}

export function TooltipShortcut({ className, ...props }: ComponentProps<"span">) {
  return <span data-slot="tooltip-shortcut" className={classNames("text-text-3", className)} {...props} />;
}

export function LabelledTooltip({
  label,
  keys,
  side,
  children,
}: {
  label: string;
  keys?: string;
  side?: "top" | "bottom" | "left" | "right";
  children: ReactElement;
}) {
  return (
    <Tooltip disabled={label === ""}>
      <TooltipTrigger render={isValidElement(children) ? children : <span>{children}</span>} />
      <TooltipContent side={side}>
        {label}
        {keys !== undefined && <TooltipShortcut>{chordText(keys)}</TooltipShortcut>}
      </TooltipContent>
    </Tooltip>
  );
}

export const createTooltipHandle = TooltipPrimitive.createHandle;
