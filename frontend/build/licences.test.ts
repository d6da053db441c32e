import { existsSync, mkdtempSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  aptPackages,
  buildLicences,
  debianLicences,
  debianParts,
  npmParts,
  shippedDebianPackages,
  shippedLicence,
  spdxExpression,
} from "./licences";

const part = (name: string, texts: string[], kind: "software" | "sound" = "software") => ({
  name,
  version: "1.0.0",
  licence: "MIT",
  source: "",
  kind,
  pack: null,
  texts,
});

describe("the licences asset", () => {
  it("sorts by name ignoring case and a leading at sign, and stores each text once", () => {
    const data = buildLicences([part("zlib", ["Z"]), part("@base-ui/react", ["MIT text"]), part("Clsx", ["MIT text", "NOTICE"])]);
    expect(data.parts.map((p) => p.name)).toEqual(["@base-ui/react", "Clsx", "zlib"]);
    expect(data.texts).toEqual(["MIT text", "NOTICE", "Z"]);
    expect(data.parts.map((p) => p.texts)).toEqual([[0], [0, 1], [2]]);
    expect(Object.keys(data.parts[0]!)).toEqual(["name", "version", "licence", "source", "kind", "pack", "texts"]);
  });

  it("takes the shipped npm packages from the lock file, leaving build tools and type-only packages out", () => {
    const root = mkdtempSync(join(tmpdir(), "licences-"));
    const write = (name: string, pkg: object, files: Record<string, string> = {}) => {
      const folder = join(root, "node_modules", name);
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, "package.json"), JSON.stringify(pkg));
      for (const [file, text] of Object.entries(files)) writeFileSync(join(folder, file), text);
    };
    write(
      "shipped",
      { version: "2.1.0", license: "MIT", main: "index.js", repository: "git+https://example.org/shipped.git" },
      { LICENSE: "MIT licence\r\n" },
    );
    write("@types/thing", { version: "1.0.0", license: "MIT", types: "index.d.ts" });
    write("tool", { version: "3.0.0", license: "ISC", main: "x.js" });
    write("tailwindcss", { version: "4.3.5", license: "MIT", exports: {} }, { LICENSE: "tw" });
    writeFileSync(
      join(root, "package-lock.json"),
      JSON.stringify({
        packages: {
          "": {},
          "node_modules/shipped": {},
          "node_modules/@types/thing": {},
          "node_modules/tool": { dev: true },
          "node_modules/tailwindcss": { dev: true },
        },
      }),
    );
    const parts = npmParts(root);
    expect(parts.map((p) => [p.name, p.version, p.licence, p.source, p.texts])).toEqual([
      ["shipped", "2.1.0", "MIT", "https://example.org/shipped", ["MIT licence"]],
      ["tailwindcss", "4.3.5", "MIT", "", ["tw"]],
    ]);
  });

  it("reads the back end's libraries and sounds from the dev script's list, with their SPDX licences", () => {
    const root = mkdtempSync(join(tmpdir(), "debian-"));
    const doc = join(root, "doc");
    const copyright = (name: string, text: string) => {
      mkdirSync(join(doc, name), { recursive: true });
      writeFileSync(join(doc, name, "copyright"), text);
    };
    copyright(
      "libsqlite3-dev",
      "Format: x\nSource: https://www.sqlite.org/src\n\nFiles: debian/*\nLicense: GPL-2+\n\nFiles: *\nLicense: public-domain\n",
    );
    copyright("libboost-dev", "Files: *\nLicense: MIT\n");
    copyright(
      "libboost1.74-dev",
      "Files: *\nLicense: BSL-1.0\n\nLicense: BSL-1.0\n Boost Software License\n\nLicense: MIT\n x\n",
    );
    copyright("libgtest-dev", "License: BSD-3-clause\n");
    copyright("libnew-dev", "Files: *\nLicense: Zlib\n");
    copyright("fluid-soundfont-gm", "I hereby release Fluid under the MIT license.\n");
    const script = join(root, "dev");
    writeFileSync(
      script,
      "x=1\nAPT_PACKAGES=(\n  cmake libsqlite3-dev libgtest-dev libboost-dev\n  fluid-soundfont-gm libnothere-dev libnew-dev\n)\n",
    );
    const parts = debianParts(script, doc);
    expect(parts.map((p) => [p.name, p.licence, p.kind, p.texts.length])).toEqual([
      ["libsqlite3", "blessing", "software", 1],
      ["libboost", "BSL-1.0", "software", 2],
      ["FluidR3 General MIDI SoundFont", "MIT", "sound", 1],
      // a package the table does not know yet claims nothing
      ["libnew", "NOASSERTION", "software", 1],
    ]);
    expect(parts[0]!.source).toBe("https://www.sqlite.org/src");
    expect(parts[1]!.texts[1]).toBe("License: BSL-1.0\n Boost Software License");
  });

  it.each([
    ["Expat", "MIT"],
    ["MPL-2", "MPL-2.0"],
    ["public-domain", "blessing"],
    ["LGPL-2+ and LGPL-2.1+ and Expat", "LGPL-2.0-or-later AND LGPL-2.1-or-later AND MIT"],
    ["MPL-1.1 or GPL-2+ or LGPL-2.1+", "MPL-1.1 OR GPL-2.0-or-later OR LGPL-2.1-or-later"],
    ["BSD-3-clause", "BSD-3-Clause"],
    ["BSL-1.0", "BSL-1.0"],
  ])("writes Debian's %j as SPDX's %j", (debian, spdx) => {
    expect(spdxExpression(debian)).toBe(spdx);
  });

  it("joins a package's paragraphs, bracketing the compound ones", () => {
    expect(shippedLicence({ debian: ["BSD-2-clause", "LGPL-2+"] })).toBe("BSD-2-Clause AND LGPL-2.0-or-later");
    expect(shippedLicence({ debian: ["Apache-2.0", "MPL-1.1 or GPL-2+"] })).toBe("Apache-2.0 AND (MPL-1.1 OR GPL-2.0-or-later)");
  });

  // The table against this machine's copyright files: every shipped package is in it, and every
  // licence it names is one that the package's copyright file gives.
  const devScript = readFileSync(join(__dirname, "..", "..", "dev"), "utf8");
  const licenceFields = (text: string) => new Set([...text.matchAll(/^License:[ \t]*(\S[^\n]*)$/gm)].map((m) => m[1]!.trim()));
  it.each(shippedDebianPackages(devScript))("%s's licence is the one its copyright file gives", (name) => {
    const entry = debianLicences[name];
    expect(entry, `${name} is missing from the licence table`).toBeDefined();
    const file = `/usr/share/doc/${entry!.doc ?? name}/copyright`;
    if (!existsSync(file)) return; // a machine without the package builds no licence for it either
    const text = readFileSync(file, "utf8");
    const fields = licenceFields(text);
    for (const debian of entry!.debian) expect([...fields], `${file} gives ${debian}`).toContain(debian);
    if (entry!.text !== undefined) expect(text).toContain(entry!.text);
    const spdx = shippedLicence(entry!);
    expect(spdx).toMatch(/^\(?[A-Za-z0-9.-]+\)?( (AND|OR) \(?[A-Za-z0-9.-]+\)?)*$/);
    expect(spdx).not.toMatch(/Expat|MPL-2( |$)|public-domain/);
  });

  it("names Boost by Boost's licence and WebKit with its LGPL parts", () => {
    expect(shippedLicence(debianLicences["libboost-dev"]!)).toBe("BSL-1.0");
    expect(shippedLicence(debianLicences["libwebkit2gtk-4.1-dev"]!)).toBe(
      "BSD-2-Clause AND LGPL-2.0-only AND LGPL-2.0-or-later AND LGPL-2.1-only AND LGPL-2.1-or-later",
    );
  });

  it("reads the package list across lines", () => {
    expect(aptPackages("APT_PACKAGES=(\n  a b\n  c\n)\nrest")).toEqual(["a", "b", "c"]);
  });
});
