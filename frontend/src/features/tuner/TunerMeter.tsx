import { useEffect, useRef } from "react";
import { frameLoop } from "../../kit/use-frames";
import { meterFrame, type MeterView } from "./meter";
import { currentReading, onReadingChange } from "./session";

// The needle meter. It is redrawn on every display frame outside React while it shows a reading
// (live, or held until it fades), and not while it is empty; each text and the needle's rotation
// are written to the page only when they change.
export function TunerMeter({ prompt }: { prompt: boolean }) {
  const root = useRef<HTMLDivElement>(null);
  const letter = useRef<HTMLSpanElement>(null);
  const sharp = useRef<HTMLSpanElement>(null);
  const frequency = useRef<HTMLSpanElement>(null);
  const cents = useRef<HTMLSpanElement>(null);
  const needle = useRef<SVGRectElement>(null);

  useEffect(() => {
    const motion = window.matchMedia?.("(prefers-reduced-motion: reduce)");
    let shown: Partial<MeterView> = {};
    let rotation = "";
    let last: number | null = null;
    const draw = (now: number) => {
      const view = meterFrame(
        currentReading(),
        now,
        shown.angle ?? null,
        last === null ? 0 : now - last,
        motion?.matches ?? false,
      );
      last = now;
      if (view.shown !== shown.shown) root.current?.setAttribute("data-shown", view.shown);
      if (view.tune !== shown.tune) root.current?.setAttribute("data-tune", view.tune);
      if (view.letter !== shown.letter && letter.current) letter.current.textContent = view.letter;
      if (view.sharp !== shown.sharp && sharp.current) sharp.current.textContent = view.sharp ? "#" : "";
      if (view.frequency !== shown.frequency && frequency.current) frequency.current.textContent = view.frequency;
      if (view.cents !== shown.cents && cents.current) cents.current.textContent = view.cents;
      const turn = view.angle === null ? "" : `rotate(${view.angle.toFixed(2)} 190 208)`;
      if (turn !== rotation && needle.current) {
        if (turn === "") needle.current.removeAttribute("transform");
        else needle.current.setAttribute("transform", turn);
        rotation = turn;
      }
      shown = view;
      return view.shown !== "empty";
    };
    const loop = frameLoop(draw);
    const stop = onReadingChange(loop.wake);
    loop.wake();
    return () => {
      stop();
      loop.stop();
    };
  }, []);

  return (
    <div
      ref={root}
      data-tuner-meter=""
      data-shown="empty"
      data-tune="off"
      className="group/meter relative h-[300px] w-[380px] shrink-0 text-text select-none data-[shown=held]:text-text-4"
    >
      <svg viewBox="0 0 380 216" width={380} height={216} aria-hidden="true" className="absolute top-0 left-0">
        <path
          d="M10 208A180 180 0 0 1 370 208"
          fill="none"
          strokeWidth={3}
          strokeLinecap="round"
          className="stroke-border-strong"
        />
        <path d="M184 2h12l-6 10z" className="fill-text-3 group-data-[tune=in]/meter:fill-good" />
        <rect
          ref={needle}
          data-needle=""
          x={185}
          y={18}
          width={10}
          height={20}
          rx={5}
          className="fill-brand group-data-[shown=empty]/meter:invisible group-data-[shown=held]/meter:fill-text-4 group-data-[tune=in]/meter:fill-good"
        />
      </svg>
      <div className="absolute top-[90px] right-0 left-0 flex justify-center font-heading leading-none font-bold group-data-[shown=empty]/meter:invisible">
        <span className="relative">
          <span ref={letter} data-note-letter="" className="text-[170px] leading-[170px]" />
          <span ref={sharp} data-note-sharp="" className="absolute top-0 left-full pl-1 text-[85px] leading-[85px]" />
        </span>
      </div>
      {prompt && (
        <p className="absolute top-[166px] right-0 left-0 m-0 hidden text-center text-title text-text-3 group-data-[shown=empty]/meter:block">
          Play a string
        </p>
      )}
      <div className="absolute top-[278px] right-0 left-0 flex justify-between px-2.5 text-body text-text-3 tabular-nums group-data-[shown=held]/meter:text-text-4">
        <span ref={frequency} data-frequency="">
          Hz –
        </span>
        <span ref={cents} data-cents="">
          – Cents
        </span>
      </div>
    </div>
  );
}
