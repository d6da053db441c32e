// The exercise form: one dialog, mounted once by the app shell, showing the first queued form.
import { useQuery } from "@tanstack/react-query";
import { ChevronDownIcon } from "lucide-react";
import { useEffect, useReducer, useRef, useState, type ReactNode } from "react";
import { invoke } from "../../bridge/bridge";
import { runMutation, libraryMutation } from "../../bridge/query";
import { Button } from "../../kit/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuGroup,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "../../kit/menu";
import { DialogDescription, DialogHeader, DialogTitle } from "../../kit/dialog";
import { Input, inputClass, Textarea } from "../../kit/input";
import { Stepper } from "../../kit/value-controls";
import { libraryApi, longTextLimit } from "../../services/library/libraryApi";
import { exercisesQuery } from "../../services/library/queries";
import { errorText, logError } from "../../services/log";
import { noUsage, recordOption, usageAttrs } from "../../services/usage";
import { rootChoices, popularGroups, popularScales, scaleById, scaleRootName, type ScalePattern } from "../../theory/scales";
import { auditionString, formatMinutesSeconds, parseMinutesSeconds } from "../playback";
import { ChordList } from "../../widgets/chordPicker";
import { Fretboard } from "../../widgets/Fretboard";
import { ScalePicker } from "../../widgets/scalePicker";
import { TuningMenu, useUserTunings } from "../tunings";
import { readFileForImport } from "../playback/tab";
import {
  canChangeTabPart,
  exerciseFormFields,
  exerciseFormValid,
  exerciseTypes,
  fileInfoOf,
  formLimits,
  formTuning,
  openNewExerciseForm,
  reduceExerciseForm,
  type ExerciseFormState,
  type FormAction,
} from "../playback/exercise";
import { titleAndArtist } from "../../score/guitarPro";
import { FormDialog, FormFooter } from "../../widgets/formDialog";
import { closeExerciseForm, formQueue, type FormRequest } from "../../services/exerciseForms";
import { afterSave, saveExercise } from "./formActions";

const selectClass = `${inputClass} appearance-auto pr-2`;

export function ExerciseFormDialog() {
  const first = formQueue.use()[0] ?? null;
  return (
    <FormDialog request={first} menuEvent="menu-new-exercise" openNew={openNewExerciseForm} close={closeExerciseForm}>
      {(shown) => <ExerciseForm key={shown.id} request={shown} />}
    </FormDialog>
  );
}

function Field({ label, children, htmlFor }: { label: string; children: ReactNode; htmlFor?: string }) {
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={htmlFor} className="text-callout font-semibold text-text-2">
        {label}
      </label>
      {children}
    </div>
  );
}

function ExerciseForm({ request }: { request: FormRequest }) {
  const [form, act] = useReducer(reduceExerciseForm, request.form);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const editing = form.mode === "edit";
  const valid = exerciseFormValid(form);

  const save = async () => {
    if (!valid || saving) return;
    setSaving(true);
    setFailure(null);
    let current = form;
    try {
      const { newFolder } = exerciseFormFields(current);
      if (newFolder !== null) {
        const folder = await runMutation(
          libraryMutation("exercises", "createFolder", () => libraryApi.createFolder("exercises", newFolder)),
          undefined,
        );
        const change: FormAction = { type: "setFolder", value: folder.id };
        act(change);
        current = reduceExerciseForm(current, change);
      }
      const { fields, source, round } = exerciseFormFields(current);
      const created = await saveExercise({ editing: request.editing, fields, source, round });
      closeExerciseForm();
      afterSave(current.mode, created);
    } catch (error) {
      setFailure(errorText(error));
    } finally {
      setSaving(false);
    }
  };

  return (
    <form
      className="flex flex-col gap-4"
      onSubmit={(event) => {
        event.preventDefault();
        void save();
      }}
    >
      <DialogHeader>
        <DialogTitle>{editing ? "Edit Exercise" : "New Exercise"}</DialogTitle>
        <DialogDescription>{editing ? "Change the exercise." : "Choose a type and fill in the exercise."}</DialogDescription>
      </DialogHeader>
      {form.mode === "new" ? <TypeChooser form={form} act={act} /> : null}
      {form.type === "tab" ? <TabSection form={form} act={act} /> : null}
      {form.type === "chordChange" ? <ChordsSection form={form} act={act} /> : null}
      {form.type === "scale" ? <ScaleSection form={form} act={act} /> : null}
      <CommonFields form={form} act={act} />
      <FormFooter
        failure={failure || null}
        usage="exercise-form.confirm"
        editing={editing}
        disabled={!valid || saving}
        onCancel={closeExerciseForm}
      />
    </form>
  );
}

type SectionProps = { form: ExerciseFormState; act: (action: FormAction) => void };

function TypeChooser({ form, act }: SectionProps) {
  return (
    <div role="radiogroup" aria-label="Type" className="grid grid-cols-2 gap-2">
      {exerciseTypes.map((t) => (
        <button
          key={t.type}
          type="button"
          role="radio"
          aria-checked={form.type === t.type}
          {...usageAttrs("exercise-form.type", t.type)}
          onClick={() => act({ type: "setType", value: t.type })}
          className={`flex flex-col items-start gap-0.5 rounded-lg border px-3 py-2 text-left ${
            form.type === t.type ? "border-brand bg-brand/10" : "border-border"
          }`}
        >
          <span className="text-body font-semibold">{t.name}</span>
          <span className="text-callout text-text-3">{t.line}</span>
        </button>
      ))}
    </div>
  );
}

async function chooseFile(act: (action: FormAction) => void): Promise<void> {
  const answer = await invoke<string | string[] | null>("plugin:dialog|open", {
    options: {
      title: "Choose a Guitar Pro File",
      directory: false,
      multiple: false,
      filters: [{ name: "Guitar Pro", extensions: ["gp3", "gp4", "gp5", "gpx", "gp"] }],
    },
  });
  const path = Array.isArray(answer) ? answer[0] : answer;
  if (!path) return;
  const read = await readFileForImport(path);
  if ("refusal" in read) {
    act({ type: "refuseFile", message: `“${read.refusal.name}” ${read.refusal.reason}` });
    return;
  }
  const { title } = titleAndArtist(read.score, read.name);
  act({ type: "chooseFile", file: fileInfoOf(read.score, { path }, read.name, title) });
}

function TabSection({ form, act }: SectionProps) {
  const file = form.file;
  const changeable = canChangeTabPart(form);
  const trackName = file?.tracks.find((t) => t.index === form.track)?.name ?? "";
  let head: ReactNode;
  if (form.mode === "loop" && file)
    head = (
      <p className="m-0 text-body text-text-2">
        {file.label} · {trackName}
      </p>
    );
  else if (form.mode === "edit")
    head = (
      <p className="m-0 text-body text-text-2">{file ? file.label : "The tab file can’t be read: its track stays as it is."}</p>
    );
  else
    head = (
      <Field label="Guitar Pro file">
        <div className="flex items-center gap-2">
          <Button
            type="button"
            variant="outline"
            {...usageAttrs("exercise-form.file")}
            onClick={() => chooseFile(act).catch((error: unknown) => logError("exercise form", error))}
          >
            Choose File…
          </Button>
          {file ? <span className="truncate text-body">{file.label}</span> : null}
        </div>
        {form.refusal ? <p className="m-0 text-callout text-bad">{form.refusal}</p> : null}
      </Field>
    );
  const others = file?.tracks.filter((t) => t.index !== form.track) ?? [];
  return (
    <div className="flex flex-col gap-3">
      {head}
      {file && file.tracks.length > 1 && form.mode !== "loop" ? (
        <>
          <Field label="Track" htmlFor="exercise-track">
            <select
              id="exercise-track"
              className={selectClass}
              disabled={!changeable}
              value={form.track}
              {...usageAttrs("exercise-form.track")}
              onChange={(event) => act({ type: "setTrack", value: Number(event.target.value) })}
            >
              {file.tracks.map((t) => (
                <option key={t.index} value={t.index}>
                  {t.name}
                </option>
              ))}
            </select>
          </Field>
          <Field label="Play along">
            <div className="flex flex-wrap gap-3">
              {others.map((t) => (
                <label key={t.index} className="flex items-center gap-1.5 text-body">
                  <input
                    type="checkbox"
                    aria-label={`Play ${t.name} along`}
                    disabled={!changeable}
                    checked={form.along.includes(t.index)}
                    onChange={(event) => {
                      recordOption("exercise-form.along", "button", event.target.checked ? "on" : "off");
                      act({ type: "setAlong", track: t.index, on: event.target.checked });
                    }}
                  />
                  {t.name}
                </label>
              ))}
            </div>
          </Field>
        </>
      ) : null}
    </div>
  );
}

function ChordsSection({ form, act }: SectionProps) {
  return (
    <div className="flex flex-col gap-3">
      <ChordList
        chords={form.chords}
        onAction={(action) => {
          if (action.type === "add") act({ type: "addChord", id: action.id });
          else if (action.type === "replace") act({ type: "replaceChord", index: action.index, id: action.id });
          else if (action.type === "remove") act({ type: "removeChord", index: action.index });
          else act({ type: "moveChord", from: action.from, to: action.to });
        }}
      />
      <Field label="Duration">
        <Stepper
          label="Duration"
          value={form.round}
          onChange={(value) => act({ type: "setRound", value })}
          min={30}
          max={300}
          step={30}
          fieldStep={30}
          format={formatMinutesSeconds}
          read={(text) => parseMinutesSeconds(text) ?? form.round}
          usage="exercise-form.duration"
        />
      </Field>
    </div>
  );
}

const hearString = (key: number, string: number) => void auditionString(key, string).catch(() => undefined);

function ScaleSection({ form, act }: SectionProps) {
  const pattern = scaleById(form.pattern);
  const own = useUserTunings();
  const tuning = formTuning(form, own);
  return (
    <div className="flex flex-col gap-3">
      {tuning ? (
        <Field label="Tuning">
          <TuningMenu
            tuning={tuning}
            place="exercise"
            hear={hearString}
            onTuning={(next) => act({ type: "setTuning", tuning: next })}
          />
        </Field>
      ) : null}
      <Field label="Root Note" htmlFor="exercise-root">
        <select
          id="exercise-root"
          className={selectClass}
          value={form.root}
          onChange={(event) => {
            recordOption("exercise-form.root", "button", event.target.value);
            act({ type: "setRoot", value: Number(event.target.value) });
          }}
        >
          {rootChoices.map((r) => (
            <option key={r.root} value={r.root}>
              {r.root === form.root && pattern ? scaleRootName(r.root, pattern) : r.name}
            </option>
          ))}
        </select>
      </Field>
      <Field label="Scale / Mode">
        <ScaleMenu form={form} act={act} />
      </Field>
      {pattern && tuning ? (
        <Fretboard
          root={form.root}
          pattern={pattern}
          tuning={tuning}
          show={{ labels: "degrees", position: null, ringed: false, colours: true }}
        />
      ) : null}
    </div>
  );
}

// The current scale first when it is not a common one, the common ones by group, and the whole
// catalogue behind "All Scales…".
function ScaleMenu({ form, act }: SectionProps) {
  const pattern = scaleById(form.pattern);
  const [picking, setPicking] = useState(false);
  const choose = (id: string) => {
    if (id !== form.pattern) act({ type: "setPattern", id });
  };
  const entry = (p: ScalePattern) => (
    <DropdownMenuItem key={p.id} {...usageAttrs("exercise-form.scale", p.id)} onClick={() => choose(p.id)}>
      {p.name}
    </DropdownMenuItem>
  );
  return (
    <>
      <DropdownMenu>
        <DropdownMenuTrigger
          render={<Button variant="outline" aria-label="Scale / Mode" className="w-full justify-between" {...noUsage} />}
        >
          <span className="truncate">{pattern?.name ?? "-"}</span>
          <ChevronDownIcon className="size-4 shrink-0 text-text-3" />
        </DropdownMenuTrigger>
        <DropdownMenuContent className="min-w-56">
          {pattern && !popularScales.includes(pattern) ? (
            <>
              {entry(pattern)}
              <DropdownMenuSeparator />
            </>
          ) : null}
          {popularGroups.map((group) => (
            <DropdownMenuGroup key={group.group}>
              <DropdownMenuLabel>{group.label}</DropdownMenuLabel>
              {group.patterns.map(entry)}
            </DropdownMenuGroup>
          ))}
          <DropdownMenuSeparator />
          <DropdownMenuItem {...usageAttrs("exercise-form.all-scales")} onClick={() => setPicking(true)}>
            All Scales…
          </DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
      {picking ? (
        <ScalePicker
          open
          inUse={pattern ?? popularScales[0]!}
          onClose={() => setPicking(false)}
          onPick={(p) => {
            setPicking(false);
            choose(p.id);
          }}
        />
      ) : null}
    </>
  );
}

function CommonFields({ form, act }: SectionProps) {
  const folders = useQuery(exercisesQuery).data?.folders ?? [];
  const nameField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (form.mode !== "new") nameField.current?.focus();
    // focused once, when the form opens
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <div className="flex flex-col gap-3">
      <Field label="Name" htmlFor="exercise-name">
        <Input
          id="exercise-name"
          ref={nameField}
          placeholder="Name"
          value={form.name}
          onChange={(event) => act({ type: "setName", value: event.target.value })}
        />
      </Field>
      <Field label="Target tempo">
        <Stepper
          label="Target tempo"
          value={form.targetBpm}
          onChange={(value) => act({ type: "setTarget", value })}
          min={30}
          max={300}
          step={5}
          unit="BPM"
          usage="exercise-form.target"
        />
      </Field>
      <Field label="Instructions" htmlFor="exercise-instructions">
        <Textarea
          id="exercise-instructions"
          placeholder="Optional notes on how to practice this"
          maxChars={longTextLimit}
          value={form.instructions}
          onChange={(event) => act({ type: "setInstructions", value: event.target.value })}
        />
      </Field>
      <Field label="Folder" htmlFor="exercise-folder">
        {form.newFolder === null ? (
          <select
            id="exercise-folder"
            className={selectClass}
            value={form.folderId ?? ""}
            onChange={(event) => {
              const value = event.target.value;
              recordOption("exercise-form.folder", "button", value === "" ? "none" : value === "\u0000new" ? "new" : "folder");
              if (value === "\u0000new") act({ type: "newFolder", name: "" });
              else act({ type: "setFolder", value: value === "" ? null : value });
            }}
          >
            <option value="">None</option>
            {folders.map((f) => (
              <option key={f.id} value={f.id}>
                {f.name}
              </option>
            ))}
            <option value={"\u0000new"}>New Folder…</option>
          </select>
        ) : (
          <div className="flex items-center gap-2">
            <Input
              id="exercise-folder"
              autoFocus
              placeholder="Folder name"
              aria-label="Folder name"
              maxChars={formLimits.folderName}
              value={form.newFolder}
              onChange={(event) => act({ type: "newFolder", name: event.target.value })}
            />
            <Button
              type="button"
              variant="ghost"
              {...usageAttrs("exercise-form.folder", "none")}
              onClick={() => act({ type: "newFolder", name: null })}
            >
              No new folder
            </Button>
          </div>
        )}
      </Field>
    </div>
  );
}
