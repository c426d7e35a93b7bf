// The interface's lint: ESLint's recommended rules with the TypeScript and Vue rules, over the
// sources and tests (generated folders and packages left out).
import js from '@eslint/js'
import tseslint from 'typescript-eslint'
import vue from 'eslint-plugin-vue'
import vueParser from 'vue-eslint-parser'
import globals from 'globals'

export default tseslint.config(
  { ignores: ['node_modules/**', '.nuxt/**', '.output/**', 'dist/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  ...vue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: { parser: vueParser, parserOptions: { parser: tseslint.parser, sourceType: 'module' } },
  },
  {
    files: ['**/*.ts', '**/*.vue'],
    rules: {
      // Nuxt's auto-imports are globals the type check knows; the compiler checks names.
      'no-undef': 'off',
      // Layout of templates is a matter of reading, not of faults.
      'vue/max-attributes-per-line': 'off',
      'vue/singleline-html-element-content-newline': 'off',
      'vue/multiline-html-element-content-newline': 'off',
      'vue/html-indent': 'off',
      'vue/first-attribute-linebreak': 'off',
      'vue/html-closing-bracket-newline': 'off',
      // Names the shared components carry in every page.
      'vue/multi-word-component-names': ['error', { ignores: ['Confirmation', 'Login'] }],
    },
  },
  {
    // Nuxt names pages, layouts and the error page by their files.
    files: ['pages/**/*.vue', 'layouts/**/*.vue', 'error.vue'],
    rules: { 'vue/multi-word-component-names': 'off' },
  },
  {
    files: ['tests/behaviour/**/*.{js,mjs}', 'tests/typecheck/**/*.mjs'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
)
