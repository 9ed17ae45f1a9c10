// Lists the npm packages whose code or files end up in the built page, so that the program's
// packages can carry their notices: every module of every chunk and the source file of every
// emitted asset (the fonts a style sheet points at) is traced back to its package. Nothing is
// written unless the build is given a file to write to.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import type { Plugin } from 'vite';

export interface BundledPackage {
  name: string;
  version: string;
  license: string;
  // The package's folder, absolute.
  dir: string;
}

// Helpers that Vite itself puts into a bundle, by their module ids.
const viteHelper = /^\0vite\//;

// The package folder that holds `file`: the part of the path up to the package's name after
// the last node_modules (a scoped name has two parts), or null for the page's own files.
export function packageDir(file: string): string | null {
  const parts = file.split('/');
  const at = parts.lastIndexOf('node_modules');
  if (at < 0) return null;
  const length = parts[at + 1]?.startsWith('@') ? 2 : 1;
  if (parts.length <= at + length) throw new Error(`no package name in ${file}`);
  return parts.slice(0, at + 1 + length).join('/');
}

function readPackage(dir: string): BundledPackage {
  const manifest = JSON.parse(readFileSync(path.join(dir, 'package.json'), 'utf8')) as Record<string, unknown>;
  const { name, version, license } = manifest;
  if (typeof name !== 'string' || typeof version !== 'string' || typeof license !== 'string') {
    throw new Error(`${dir}/package.json names no name, version or license`);
  }
  return { name, version, license, dir };
}

export function bundledPackages(outFile: string | undefined): Plugin {
  let root = process.cwd();
  return {
    name: 'brindlecap-bundled-packages',
    apply: 'build',
    configResolved(config) {
      root = config.root;
    },
    generateBundle(_options, bundle) {
      if (!outFile) return;
      const files: string[] = [];
      for (const output of Object.values(bundle)) {
        if (output.type === 'chunk') files.push(...Object.keys(output.modules));
        else files.push(...output.originalFileNames);
      }
      const dirs = new Set<string>();
      for (const file of files) {
        if (viteHelper.test(file)) {
          // The Vite that builds, found from here as the build found it.
          dirs.add(path.dirname(createRequire(import.meta.url).resolve('vite/package.json')));
          continue;
        }
        if (file.startsWith('\0')) throw new Error(`the page holds a generated module of unknown origin: ${file}`);
        const absolute = path.resolve(root, file.replace(/\?.*$/, ''));
        const dir = packageDir(absolute);
        if (dir) dirs.add(dir);
        else if (path.relative(root, absolute).startsWith('..')) {
          throw new Error(`the page holds a file from outside ui/ and its packages: ${absolute}`);
        }
      }
      const packages = [...dirs].map(readPackage).sort((a, b) => a.name.localeCompare(b.name));
      writeFileSync(outFile, JSON.stringify(packages, null, 2) + '\n');
    },
  };
}
