// The page's lint: ESLint's and typescript-eslint's recommended rules, with type information.
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import js from '@eslint/js';
import tseslint from 'typescript-eslint';

// import.meta.dirname needs Node.js 20.11; Debian 12's is 18.
const here = dirname(fileURLToPath(import.meta.url));

// State at module level outlives every session and view: only the entries' wiring may hold it.
const moduleState = [
  {
    selector:
      'Program > VariableDeclaration[kind="let"], Program > ExportNamedDeclaration > VariableDeclaration[kind="let"]',
    message: 'Module-level mutable state: give it an owner (a session or a view) created by the entries.',
  },
  {
    // A constant table typed as read-only (ReadonlySet, ReadonlyMap) is no state.
    selector: [
      'Program > VariableDeclaration > VariableDeclarator',
      'Program > ExportNamedDeclaration > VariableDeclaration > VariableDeclarator',
    ]
      .map(
        (declarator) =>
          `${declarator}:not([id.typeAnnotation.typeAnnotation.typeName.name=/^Readonly/]) > ` +
          'NewExpression[callee.name=/^(Map|Set|WeakMap|WeakSet|AbortController)$/]',
      )
      .join(', '),
    message: 'A module-level collection is shared mutable state: give it an owner created by the entries.',
  },
];

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  tseslint.configs.recommendedTypeChecked,
  {
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: here },
    },
  },
  {
    rules: {
      // Failures are values: a command rejects with the native side's own value (a sentence, or
      // null), a service request with the HTTP status number, and callers check `typeof` before
      // they use one. Wrapping them in Error objects would lose what the callers test.
      '@typescript-eslint/only-throw-error': 'off',
      '@typescript-eslint/prefer-promise-reject-errors': 'off',
      // A leading underscore names a parameter that a signature needs and the body does not.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    files: ['tests/**/*.ts'],
    rules: {
      // A fake answers the promise of the interface it stands in for, most often at once, with
      // nothing to wait for.
      '@typescript-eslint/require-await': 'off',
      // Stand-ins made with vi.fn() are handed to expect() by reference, which is what they are for.
      '@typescript-eslint/unbound-method': 'off',
    },
  },
  {
    files: ['src/**/*.ts'],
    ignores: ['src/index/**', 'src/accounts/**'],
    rules: { 'no-restricted-syntax': ['error', ...moduleState] },
  },
  {
    files: ['**/*.js', '**/*.cjs'],
    extends: [tseslint.configs.disableTypeChecked],
    languageOptions: { globals: { module: 'writable', require: 'readonly' }, sourceType: 'commonjs' },
  },
);
