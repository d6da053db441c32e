import type { ComponentProps } from "react";
import { classNames } from "./classNames";

export function Empty({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="empty"
      className={classNames(
        "flex flex-col items-center justify-center gap-3 rounded-xl border-dashed p-6 text-center text-balance",
        className,
      )}
      {...props}
    />
  );
}
export function EmptyHeader({ className, ...props }: ComponentProps<"div">) {
  return (
    <div data-slot="empty-header" className={classNames("flex max-w-sm flex-col items-center gap-1", className)} {...props} />
  );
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
    <div
      data-slot="empty-content"
      className={classNames("flex w-full max-w-sm flex-col items-center gap-2.5 text-body", className)}
      {...props}
    />
  );
}
