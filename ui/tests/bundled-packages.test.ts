// The list of npm packages a page build holds, from a real build of a small page: packages of
// scripts and of files that a style sheet points at, whatever their folder, and none that the
// page only has installed.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { build } from 'vite';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { type BundledPackage, bundledPackages, packageDir } from '../tools/bundled-packages.ts';

describe('packageDir', () => {
  it.each([
    ['/p/node_modules/lib/index.js', '/p/node_modules/lib'],
    ['/p/node_modules/@scope/lib/dist/a.js', '/p/node_modules/@scope/lib'],
    ['/p/node_modules/a/node_modules/@s/b/x.js', '/p/node_modules/a/node_modules/@s/b'],
    ['/p/src/main.ts', null],
  ])('%s is in %s', (file, dir) => {
    expect(packageDir(file)).toBe(dir);
  });

  it('refuses a path with no package name', () => {
    expect(() => packageDir('/p/node_modules/@scope')).toThrow();
  });
});

describe('bundledPackages', () => {
  let root = '';
  const put = (file: string, text: string) => {
    mkdirSync(path.dirname(path.join(root, file)), { recursive: true });
    writeFileSync(path.join(root, file), text);
  };
  const npmPackage = (dir: string, name: string) =>
    put(`${dir}/package.json`, JSON.stringify({ name, version: '1.2.3', license: 'MIT', main: 'index.js' }));

  beforeEach(() => {
    root = mkdtempSync(path.join(tmpdir(), 'bundled-packages-'));
    put('package.json', '{"name": "page", "private": true}');
    put('index.html', '<script type="module" src="./main.js"></script>');
    put(
      'main.js',
      "import { answer } from 'lib';\nimport '@fonts/face/face.css';\nvoid import('./later.js');\ndocument.title = String(answer());\n",
    );
    put('later.js', 'export const later = 1;\n');
    npmPackage('node_modules/lib', 'lib');
    put('node_modules/lib/index.js', "import { inner } from 'inner';\nexport const answer = () => inner() + 1;\n");
    npmPackage('node_modules/lib/node_modules/inner', 'inner');
    put('node_modules/lib/node_modules/inner/index.js', 'export const inner = () => 42;\n');
    npmPackage('node_modules/@fonts/face', '@fonts/face');
    put('node_modules/@fonts/face/face.css', "@font-face { font-family: F; src: url('./files/f.woff2'); }\n");
    put('node_modules/@fonts/face/files/f.woff2', 'wOF2');
    npmPackage('node_modules/unused', 'unused');
    put('node_modules/unused/index.js', 'export const unused = 1;\n');
  });
  afterEach(() => rmSync(root, { recursive: true, force: true }));

  it('lists every package whose code or files the build holds', async () => {
    const out = path.join(root, 'packages.json');
    await build({
      root,
      logLevel: 'silent',
      configFile: false,
      build: { write: false, assetsInlineLimit: 0 },
      plugins: [bundledPackages(out)],
    });
    const listed = JSON.parse(readFileSync(out, 'utf8')) as BundledPackage[];
    // Vite's own helper loads the later module.
    expect(listed.map((p) => p.name)).toEqual(['@fonts/face', 'inner', 'lib', 'vite']);
    expect(listed.find((p) => p.name === 'inner')).toEqual({
      name: 'inner',
      version: '1.2.3',
      license: 'MIT',
      dir: path.join(root, 'node_modules/lib/node_modules/inner'),
    });
  });
});
