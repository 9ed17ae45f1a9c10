import { defineConfig } from 'vite';

// The page is served from the program's own origin, so every URL stays relative. File names
// carry no hashes: the files are embedded, never cached across builds.
export default defineConfig({
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      // The index module is an entry of its own as well, so its exports (the page's shared
      // helpers and its command bridge) stay as written.
      input: { page: 'index.html', index: 'index.js' },
      preserveEntrySignatures: 'exports-only',
      output: {
        entryFileNames: 'assets/[name].js',
        chunkFileNames: 'assets/[name].js',
        // The page's own sheet is index.css, like its module.
        assetFileNames: (asset) =>
          asset.names?.includes('page.css') ? 'assets/index.css' : 'assets/[name][extname]',
      },
    },
  },
  test: {
    include: ['tests/**/*.test.js'],
    environment: 'node',
  },
});
