// Writes the packages' copyright file (Debian's machine-readable format 1.0): Brindlecap's own
// files, each npm package the built page holds with the license file it came with, and the
// header-only libraries compiled into the program, with the holders their installed headers
// name. The program's other libraries are linked from the system, whose packages carry their
// own notices.
//   node packaging/copyright.mjs PAGE_PACKAGES_JSON NLOHMANN_INCLUDE_DIR BOOST_INCLUDE_DIR OUT
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const here = path.dirname(new URL(import.meta.url).pathname);
const [pagePackagesFile, jsonInclude, boostInclude, out] = process.argv.slice(2);
if (!out) {
  console.error('usage: copyright.mjs PAGE_PACKAGES_JSON NLOHMANN_INCLUDE_DIR BOOST_INCLUDE_DIR OUT');
  process.exit(2);
}

function fail(message) {
  console.error(`copyright.mjs: ${message}`);
  process.exit(1);
}

// A field's value over several lines: the first after the name, the rest indented, an empty
// line as " .".
function multiline(lines) {
  return lines
    .map((line, i) => {
      const text = line.replace(/\s+$/, '');
      if (i === 0) return text;
      return text === '' ? ' .' : ` ${text}`;
    })
    .join('\n');
}

function licenseText(file) {
  return readFileSync(path.join(here, 'licenses', file), 'utf8').replace(/\s+$/, '').split('\n');
}

// SPDX names as Debian's format spells them.
function shortName(spdx) {
  return spdx
    .replace(/[()]/g, '')
    .replace(/\bMIT\b/g, 'Expat')
    .replace(/ OR /g, ' or ')
    .replace(/ AND /g, ' and ');
}

function paragraph(fields) {
  return Object.entries(fields)
    .map(([name, value]) => `${name}: ${Array.isArray(value) ? multiline(value) : value}`)
    .join('\n');
}

// A package's license files; their text, cut where a file goes on to give the licenses of the
// package's own bundled dependencies, which the page does not hold.
function packageLicense(pkg) {
  const files = readdirSync(pkg.dir)
    .filter((name) => /^(licen[cs]e|copying)([-._].*)?$/i.test(name))
    .sort();
  if (files.length === 0) fail(`${pkg.name} ${pkg.version} has no license file in ${pkg.dir}`);
  const lines = [];
  for (const file of files) {
    if (lines.length > 0) lines.push('');
    for (const line of readFileSync(path.join(pkg.dir, file), 'utf8').replace(/\s+$/, '').split('\n')) {
      if (/^#+\s*Licenses of bundled dependencies/i.test(line)) break;
      lines.push(line.replace(/\t/g, '    '));
    }
  }
  while (lines.length > 0 && lines[lines.length - 1].trim() === '') lines.pop();
  return lines;
}

// The holders a license file names, else the package's author.
function packageHolders(pkg, license) {
  const holders = license
    .filter((line) => /^\s*copyright\b.*\d{4}/i.test(line))
    .map((line) =>
      line
        .trim()
        .replace(/^copyright\s*(\(c\)|©)?\s*/i, '')
        .trim(),
    );
  if (holders.length > 0) return [...new Set(holders)];
  const manifest = JSON.parse(readFileSync(path.join(pkg.dir, 'package.json'), 'utf8'));
  const author = typeof manifest.author === 'string' ? manifest.author : manifest.author?.name;
  if (!author) fail(`${pkg.name} ${pkg.version} names no copyright holder`);
  return [author];
}

function pagePackage(pkg) {
  const license = packageLicense(pkg);
  return paragraph({
    Files: `ui/node_modules/${pkg.name}/*`,
    Copyright: packageHolders(pkg, license),
    License: [shortName(pkg.license), ...license],
    Comment: `${pkg.name} ${pkg.version} (npm), in the page that the program embeds.`,
  });
}

function headerFiles(dir) {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name));
}

// nlohmann/json: every header names its holders and license (SPDX).
function nlohmannJson() {
  const holders = new Set();
  for (const file of headerFiles(path.join(jsonInclude, 'nlohmann'))) {
    const text = readFileSync(file, 'utf8');
    for (const [, holder] of text.matchAll(/SPDX-FileCopyrightText:\s*(.+)/g)) holders.add(holder.trim());
    for (const [, id] of text.matchAll(/SPDX-License-Identifier:\s*(\S+)/g)) {
      if (id !== 'MIT') fail(`${file} is under ${id}, which this file does not list`);
    }
  }
  if (holders.size === 0) fail(`no nlohmann/json headers with copyright lines in ${jsonInclude}`);
  const macros = readFileSync(path.join(jsonInclude, 'nlohmann/detail/abi_macros.hpp'), 'utf8');
  const version = ['MAJOR', 'MINOR', 'PATCH']
    .map((part) => macros.match(new RegExp(`#define NLOHMANN_JSON_VERSION_${part} (\\d+)`))?.[1])
    .join('.');
  const sorted = [...holders].sort();
  return paragraph({
    Files: 'usr/include/nlohmann/*',
    Copyright: sorted,
    License: ['Expat', ...sorted.map((holder) => `Copyright (c) ${holder}`), '', ...licenseText('Expat')],
    Comment: `nlohmann/json ${version}, header-only, compiled into the program.`,
  });
}

function boost() {
  const version = readFileSync(path.join(boostInclude, 'boost/version.hpp'), 'utf8')
    .match(/#define BOOST_LIB_VERSION "([0-9_]+)"/)?.[1]
    ?.replace(/_/g, '.');
  if (!version) fail(`no Boost headers in ${boostInclude}`);
  return paragraph({
    Files: 'usr/include/boost/*',
    Copyright: ['Christopher M. Kohlhoff (Boost.Asio), Vinnie Falco (Boost.Beast)', 'and the other authors that the Boost headers name'],
    License: ['BSL-1.0', ...licenseText('BSL-1.0')],
    Comment: `Boost ${version}: Asio, Beast and the Boost libraries they use, header-only, compiled into the program.`,
  });
}

const pagePackages = JSON.parse(readFileSync(pagePackagesFile, 'utf8'));
if (!Array.isArray(pagePackages)) fail(`${pagePackagesFile} is not a list of packages`);

const header = paragraph({
  Format: 'https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/',
  'Upstream-Name': 'Brindlecap',
  Comment: [
    'The page that the program embeds holds the npm packages listed below, and the program',
    'compiles in the header-only libraries listed after them. The libraries it links, the',
    'web engine and FFmpeg come from the system, with their own notices.',
  ],
});
const own = paragraph({
  Files: '*',
  Copyright: 'Brindlecap developers',
  License: ['none', 'The Brindlecap repository states no license for its own files.'],
});

writeFileSync(out, [header, own, ...pagePackages.map(pagePackage), nlohmannJson(), boost()].join('\n\n') + '\n');
