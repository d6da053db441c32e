// The shared looks of cards and tiles, and the stagger of lists that animate in.
export const cardFrame = "rounded-xl border border-border-soft bg-surface";

export const caption = "text-caption font-medium tracking-caps text-text-3 uppercase";

export const pressableCard =
  "text-left outline-none transition-[scale,filter] duration-300 ease-pop hover:z-10 hover:scale-[1.012] hover:brightness-[1.14] motion-reduce:hover:scale-100 focus-visible:shadow-[0_0_0_2px_var(--ring)]";

export const entryStaggerMs = 60;

export function entryDelay(index: number): { animationDelay: string } {
  return { animationDelay: `${index * entryStaggerMs}ms` };
}
