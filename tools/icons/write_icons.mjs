#!/usr/bin/env node
// Writes the program's SVG icons into assets/images/icons/ from the published icon sets.
//
//   node tools/icons/write_icons.mjs            (packs the two icon sets from the npm registry
//                                                into a temporary folder and reads them there)
//   node tools/icons/write_icons.mjs <dir>      (reads <dir>/mingcute/icons.json and
//                                                <dir>/material-symbols/icons.json instead)
//
// icons.txt lists the files, one "<set>--<glyph>" a line ("mingcute--" or "ms--" for Material
// Symbols). A glyph the sets do not publish is drawn by hand under own/ and copied as it is.
// The licences of both sets go beside the icons.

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
};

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

// Both sets are Apache-2.0; the licence text comes from Debian's common licences.
const apache = fs.readFileSync("/usr/share/common-licenses/Apache-2.0", "utf8");
fs.writeFileSync(path.join(outDir, "LICENSE-Apache-2.0.txt"), apache);
const notice = ["Icons in this folder", ""];
for (const [prefix, set] of Object.entries(loaded)) {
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
