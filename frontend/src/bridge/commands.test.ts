import { describe, expect, it } from "vitest";
import { commandArgs } from "./commands";
import source from "./commands.ts?raw";

// The argument types the back end's declaration checker reads; any other list would be taken as
// an unchecked record there.
const scalar = "s|b|u8|u32|u64|i64|n|f32|f64|p|r";
const list = "\\[(?:s|u8|p|r)\\]";
const choice = "[a-z][A-Za-z]*";
const tokenPattern = new RegExp(`^([a-z][A-Za-z0-9]*):(?:(?:${scalar}|${list})\\??|e\\??=${choice}(?:\\|${choice})*)$`);

function argumentNames(declaration: string): string[] {
  if (declaration === "") return [];
  return declaration.split(" ").map((token) => {
    const match = tokenPattern.exec(token);
    if (!match) throw new Error(`"${token}" is no argument declaration`);
    return match[1]!;
  });
}

describe("the command list", () => {
  it("keeps the one-entry-a-line shape that the back end's test reads, with every entry once", () => {
    const lines = source.split("\n");
    const start = lines.indexOf("export const commandArgs = {");
    const end = lines.indexOf("} as const;", start);
    expect(start).toBeGreaterThanOrEqual(0);
    expect(end).toBeGreaterThan(start);
    const entries = lines.slice(start + 1, end).map((line) => {
      const match = /^ {2}([a-z][a-z_]*): '([^'\\]*)',$/.exec(line);
      if (!match) throw new Error(`"${line}" is not an entry line`);
      return [match[1], match[2]];
    });
    // a name written twice would pass as one key of the object
    expect(entries).toEqual(Object.entries(commandArgs));
  });

  it("holds the back end's 126 commands", () => {
    expect(Object.keys(commandArgs)).toHaveLength(126);
  });

  it("declares each argument once, in the declaration language", () => {
    for (const [command, declaration] of Object.entries(commandArgs)) {
      const names = argumentNames(declaration);
      expect(new Set(names).size, command).toBe(names.length);
    }
  });

  it.each([
    ["id:s folderId:s?", ["id", "folderId"]],
    ["collection:e=presets|tabs|exercises name:s", ["collection", "name"]],
    ["slots:[r] tones:[r]? owner:e?=tab|reference", ["slots", "tones", "owner"]],
    ["channels:[u8]", ["channels"]],
  ])("reads %j", (declaration, names) => {
    expect(argumentNames(declaration)).toEqual(names);
  });

  it.each(["id:x", "id", "id:s ", "id:s  name:s", "owner:e=tab|?", "owner:e=?tab", "ids:[u32]", "Id:s", "id:s??"])(
    "refuses %j",
    (declaration) => {
      expect(() => argumentNames(declaration)).toThrow();
    },
  );
});
