import { LoaderCircleIcon } from "lucide-react";
import type { ComponentProps } from "react";
import { classNames } from "./classNames";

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
