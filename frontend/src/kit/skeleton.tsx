import type { ComponentProps } from "react";
import { classNames } from "./classNames";

export function Skeleton({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="skeleton" className={classNames("animate-pulse rounded-md bg-surface-3", className)} {...props} />;
}
