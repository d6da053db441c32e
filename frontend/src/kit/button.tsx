import { Button as ButtonPrimitive } from "@base-ui/react/button";
import type { ComponentProps } from "react";
import { classNames } from "./classNames";
import { cva, type VariantProps } from "class-variance-authority";

export const buttonVariants = cva(
  "inline-flex shrink-0 items-center justify-center rounded-md border border-transparent text-body font-semibold whitespace-nowrap select-none outline-none transition-[color,background-color,border-color,box-shadow,translate] duration-100 focus-visible:shadow-[0_0_0_2px_var(--ring)] focus-visible:outline-none active:not-aria-haspopup:translate-y-px disabled:pointer-events-none disabled:opacity-50 data-disabled:pointer-events-none data-disabled:opacity-50 aria-invalid:border-bad aria-invalid:shadow-[0_0_0_3px_color-mix(in_srgb,var(--bad)_40%,transparent)] [&_svg]:pointer-events-none [&_svg:not([class*='size-'])]:size-4 cursor-default",
  {
    variants: {
      variant: {
        default: "bg-brand text-brand-ink hover:bg-brand/80",
        outline: "border-border-strong bg-border-strong/30 text-text hover:bg-border-strong/50 hover:text-text",
        secondary: "bg-surface-2 text-text hover:bg-[color-mix(in_srgb,var(--surface-2),var(--text)_5%)]",
        ghost: "text-text-2 hover:bg-surface-2/50 hover:text-text data-popup-open:bg-surface-2",
        destructive: "bg-bad/20 text-text hover:bg-bad/30",
        link: "text-brand underline-offset-4 hover:underline",
        "brand-outline": "border-brand bg-border-strong/30 text-brand hover:bg-brand-soft",
      },
      size: {
        default: "h-8 gap-1.5 px-2.5 has-[>svg]:px-2",
        xs: "h-6 gap-1 px-2 text-footnote has-[>svg]:px-1.5 [&_svg:not([class*='size-'])]:size-3",
        sm: "h-7 gap-1 px-2.5 text-callout has-[>svg]:px-1.5 [&_svg:not([class*='size-'])]:size-3.5",
        lg: "h-9 gap-1.5 px-2.5 has-[>svg]:px-2",
        toolbar: "h-[34px] gap-1.5 px-2.5 text-text-2",
        cta: "h-[38px] gap-2 px-6 font-semibold",
        icon: "size-8",
        "icon-xs": "size-6 [&_svg:not([class*='size-'])]:size-3",
        "icon-sm": "size-7",
        "icon-lg": "size-9",
      },
    },
    defaultVariants: { variant: "default", size: "default" },
  },
);

export type ButtonProps = ComponentProps<typeof ButtonPrimitive> & VariantProps<typeof buttonVariants>;

export function Button({ className, variant, size, ...props }: ButtonProps) {
  return (
    <ButtonPrimitive
      data-slot="button"
      className={classNames(buttonVariants({ variant, size }), className as string)}
      {...props}
    />
  );
}
