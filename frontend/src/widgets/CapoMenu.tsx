// The capo of the reference tools (chords, progressions, scales): the button shows "No Capo" or
// "Capo n", its list "No Capo" and the frets the capo can sit on.
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../kit/select";
import { recordOption } from "../services/usage";
import { referenceCapo, setReferenceCapo } from "../features/playback";

const capoItems = Array.from({ length: 13 }, (_, n) => ({ value: String(n), label: n === 0 ? "No Capo" : `Fret ${n}` }));

// `onChange` runs after the capo moved.
export function CapoMenu({ onChange }: { onChange?: () => void }) {
  const capo = referenceCapo.use();
  return (
    <Select
      items={capoItems}
      value={String(capo)}
      onValueChange={(next, details) => {
        if (details.reason === "none" || typeof next !== "string" || next === String(capo)) return;
        recordOption("view.capo", "menu", next);
        setReferenceCapo(Number(next));
        onChange?.();
      }}
    >
      <SelectTrigger aria-label="Capo" size="sm">
        <SelectValue>{(v: string) => (v === "0" ? "No Capo" : `Capo ${v}`)}</SelectValue>
      </SelectTrigger>
      <SelectContent>
        {capoItems.map((item) => (
          <SelectItem key={item.value} value={item.value}>
            {item.label}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}
