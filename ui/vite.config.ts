import { defineConfig } from 'vitest/config';
import { bundledPackages } from './tools/bundled-packages.ts';

// The page is served from the program's own origin, so every URL stays relative. File names
// carry no hashes: the files are embedded, never cached across builds.
export default defineConfig({
  base: './',
  // The packages' notices list what the page holds: the build writes that list where it is asked to.
  plugins: [bundledPackages(process.env.BRINDLECAP_PAGE_PACKAGES)],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The engine that ships: Qt 6.4's Chromium.
    target: 'chrome102',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      // Both modules are entries, so their exports stay as written: accounts imports the page's
      // helpers and bridge from index, and test scripts reach either by its fixed name.
      input: { page: 'index.html', index: 'src/index/main.ts', accounts: 'src/accounts/main.ts' },
      preserveEntrySignatures: 'exports-only',
      output: {
        entryFileNames: 'assets/[name].js',
        chunkFileNames: 'assets/[name].js',
        // The base layer and the shared media views live in index with its entry, everything else
        // of accounts in accounts: exactly two script modules, whatever the libraries bring, and
        // one instance of the bridge that both use.
        manualChunks: (id) => (/\/src\/(index|base|views\/media)\//.test(id) ? 'index' : undefined),
        assetFileNames: (asset) =>
          asset.names?.some((name) => name === 'page.css' || name === 'main.css')
            ? 'assets/index.css'
            : 'assets/[name][extname]',
      },
    },
  },
  test: {
    include: ['tests/**/*.test.ts'],
    environment: 'node',
    setupFiles: ['tests/node-webcrypto.ts'],
  },
});
