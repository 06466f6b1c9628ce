#!/usr/bin/env node
// Writes the program's SVG icons into assets/images/icons/ and its logos into
// assets/images/logos/ from the published icon sets.
//
//   node tools/icons/write_icons.mjs            (packs the three icon sets from the npm registry
//                                                into a temporary folder and reads them there)
//   node tools/icons/write_icons.mjs <dir>      (reads <dir>/mingcute/icons.json,
//                                                <dir>/material-symbols/icons.json and
//                                                <dir>/logos/icons.json instead)
//
// icons.txt lists the icons, one "<set>--<glyph>" a line ("mingcute--" or "ms--" for Material
// Symbols). A glyph the sets do not publish is drawn by hand under own/ and copied as it is.
// The logos are listed below; the program's own mark is drawn by hand under own/logos/. The
// licences of the sets go beside the files taken from them.

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const outDir = path.join(root, "assets/images/icons");

const sets = {
    mingcute: { pkg: "@iconify-json/mingcute", folder: "mingcute" },
    ms: { pkg: "@iconify-json/material-symbols", folder: "material-symbols" },
    logos: { pkg: "@iconify-json/logos", folder: "logos" },
};

// The logos by the names the program loads them under: from a set ("<set>--<glyph>") or our own.
const logoDir = path.join(root, "assets/images/logos");
const logoFiles = [
    { file: "google_logo.svg", from: "logos--google-icon" },
    { file: "orlinde-logo.svg", own: true },
];

function unpackSets() {
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "orlinde-icons-"));
    for (const set of Object.values(sets)) {
        const tgz = execFileSync("npm", ["pack", "--silent", set.pkg], { cwd: tmp })
                        .toString().trim().split("\n").pop();
        const dest = path.join(tmp, set.folder);
        fs.mkdirSync(dest);
        execFileSync("tar", ["xzf", path.join(tmp, tgz), "-C", dest, "--strip-components=1"]);
    }
    return tmp;
}

function loadSet(dir, folder) {
    const read = (name) => JSON.parse(fs.readFileSync(path.join(dir, folder, name), "utf8"));
    return { icons: read("icons.json"), info: read("info.json"), pkg: read("package.json") };
}

// An alias may rename, rotate or flip its parent; the icons we use are plain ones, so an alias
// with transformations is refused rather than drawn wrongly.
function resolveIcon(set, glyph) {
    const { icons, aliases = {} } = set.icons;
    let name = glyph;
    for (let hops = 0; hops < 8; ++hops) {
        if (icons[name])
            return icons[name];
        const alias = aliases[name];
        if (!alias)
            return null;
        if (alias.rotate || alias.hFlip || alias.vFlip)
            throw new Error(`${glyph}: transformed aliases are not supported`);
        name = alias.parent;
    }
    return null;
}

function svgFor(set, icon) {
    const width = icon.width ?? set.icons.width ?? 16;
    const height = icon.height ?? set.icons.height ?? 16;
    const left = icon.left ?? 0;
    const top = icon.top ?? 0;
    return `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" ` +
        `viewBox="${left} ${top} ${width} ${height}">${icon.body}</svg>\n`;
}

const sourceDir = process.argv[2] ? path.resolve(process.argv[2]) : unpackSets();
const loaded = {
    mingcute: loadSet(sourceDir, sets.mingcute.folder),
    ms: loadSet(sourceDir, sets.ms.folder),
    logos: loadSet(sourceDir, sets.logos.folder),
};

const names = fs.readFileSync(path.join(here, "icons.txt"), "utf8").split("\n")
                  .map((l) => l.trim()).filter((l) => l && !l.startsWith("#"));
fs.mkdirSync(outDir, { recursive: true });
let drawn = 0;
let own = 0;
for (const name of names) {
    const target = path.join(outDir, `${name}.svg`);
    const ownFile = path.join(here, "own", `${name}.svg`);
    if (fs.existsSync(ownFile)) {
        fs.copyFileSync(ownFile, target);
        ++own;
        continue;
    }
    const [prefix, glyph] = name.split("--");
    const set = loaded[prefix];
    if (!set)
        throw new Error(`${name}: unknown icon set "${prefix}"`);
    const icon = resolveIcon(set, glyph);
    if (!icon)
        throw new Error(`${name}: not in ${set.pkg.name} ${set.pkg.version}; draw it under own/`);
    fs.writeFileSync(target, svgFor(set, icon));
    ++drawn;
}

fs.mkdirSync(logoDir, { recursive: true });
for (const logo of logoFiles) {
    const target = path.join(logoDir, logo.file);
    if (logo.own) {
        fs.copyFileSync(path.join(here, "own", "logos", logo.file), target);
        continue;
    }
    const [prefix, glyph] = logo.from.split("--");
    const icon = resolveIcon(loaded[prefix], glyph);
    if (!icon)
        throw new Error(`${logo.from}: not in ${loaded[prefix].pkg.name}`);
    fs.writeFileSync(target, svgFor(loaded[prefix], icon));
}
{
    const { info, pkg } = loaded.logos;
    const lines = ["Logos in this folder", ""];
    for (const logo of logoFiles) {
        if (logo.own)
            lines.push(`"${logo.file}" is this program's own mark, drawn for it (tools/icons/own/logos/).`);
        else
            lines.push(`"${logo.file}" is "${logo.from.split("--")[1]}" of ${info.name} by ` +
                `${info.author.name} (${info.author.url}), ${info.license.title} ` +
                `(${info.license.spdx}, ${info.license.url}), taken from the npm package ` +
                `${pkg.name} ${pkg.version}. The mark itself belongs to its owner; it is shown ` +
                "only on the button that signs in with that owner's service.");
    }
    lines.push("", "The full licence text is in LICENSE-CC0-1.0.txt.");
    fs.writeFileSync(path.join(logoDir, "NOTICE.txt"), lines.join("\n") + "\n");
    fs.copyFileSync("/usr/share/common-licenses/CC0-1.0", path.join(logoDir, "LICENSE-CC0-1.0.txt"));
}

// The icon sets are Apache-2.0; the licence text comes from Debian's common licences.
const apache = fs.readFileSync("/usr/share/common-licenses/Apache-2.0", "utf8");
fs.writeFileSync(path.join(outDir, "LICENSE-Apache-2.0.txt"), apache);
const notice = ["Icons in this folder", ""];
for (const [prefix, set] of Object.entries(loaded).filter(([prefix]) => prefix !== "logos")) {
    const { info, pkg } = set;
    notice.push(`"${prefix}--" files: ${info.name} by ${info.author.name} (${info.author.url}),`,
        `  ${info.license.title} (${info.license.spdx}), taken from the npm package ` +
        `${pkg.name} ${pkg.version}.`, "");
}
notice.push(`"mingcute--add-bold-fill.svg" is drawn for this program in the style of the MingCute`,
    "set (tools/icons/own/) and is under the same licence.", "",
    "The full licence text is in LICENSE-Apache-2.0.txt.");
fs.writeFileSync(path.join(outDir, "NOTICE.txt"), notice.join("\n") + "\n");

console.log(`wrote ${drawn} icons from the sets and ${own} of our own into ${outDir}`);
