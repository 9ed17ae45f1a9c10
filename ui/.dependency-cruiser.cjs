// The page's layers, lowest first: base (bridge, commands, DOM helpers, formats, hosts,
// settings), services that own state, views that draw them, and the two entry modules that wire
// everything. A module imports only from its own layer or below; a view imports no other view but
// the shared media views; and no import goes round in a circle.
/** @type {import('dependency-cruiser').IConfiguration} */
module.exports = {
  forbidden: [
    {
      name: 'no-circular',
      severity: 'error',
      comment: 'A cycle hides who depends on whom: break it with an event or a callback given at wiring time.',
      from: {},
      to: { circular: true },
    },
    {
      name: 'base-is-the-floor',
      severity: 'error',
      comment: 'The base layer stands on nothing of the page.',
      from: { path: '^src/base/' },
      to: { path: '^src/', pathNot: '^src/base/' },
    },
    {
      name: 'services-below-views',
      severity: 'error',
      comment: 'A service tells a view something through an event or a callback, never by importing it.',
      from: { path: '^src/services/' },
      to: { path: '^src/(views|index|accounts)/' },
    },
    {
      name: 'views-below-entries',
      severity: 'error',
      comment: 'Only the entries wire views together.',
      from: { path: '^src/views/' },
      to: { path: '^src/(index|accounts)/' },
    },
    {
      name: 'views-stand-alone',
      severity: 'error',
      comment: 'A view imports no other view, except the shared media views (previews, media grid, gallery).',
      from: { path: '^src/views/([^/]+)/' },
      to: { path: '^src/views/', pathNot: ['^src/views/$1/', '^src/views/media/'] },
    },
    {
      name: 'not-to-unresolvable',
      severity: 'error',
      from: {},
      to: { couldNotResolve: true },
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    // Type-only imports count: a cycle through types is still a cycle of knowledge.
    tsPreCompilationDeps: true,
    tsConfig: { fileName: 'tsconfig.json' },
    enhancedResolveOptions: { exportsFields: ['exports'], conditionNames: ['import', 'require', 'node', 'default'] },
  },
};
