import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";

const typescript = [js.configs.recommended, ...tseslint.configs.recommended];
const unusedVars = { "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_" }] };

export default tseslint.config(
  { ignores: ["dist", "node_modules"] },
  {
    extends: typescript,
    files: ["**/*.{ts,tsx}"],
    languageOptions: { ecmaVersion: 2022, globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      ...unusedVars,
    },
  },
  {
    // The arrows run one way: the workspace uses the viewers, a viewer uses only the contract, shared
    // code and the chrome, and the chrome uses neither.
    files: ["src/viewers/**/*.{ts,tsx}", "src/chrome/**/*.{ts,tsx}"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            { group: ["**/workspace/*"], message: "Viewers and chrome do not import the workspace." },
          ],
        },
      ],
    },
  },
);

/** The end-to-end tests (tests/e2e/eslint.config.js takes this): the same rules, for node programs. */
export const endToEnd = tseslint.config(
  { ignores: ["node_modules"] },
  {
    extends: typescript,
    files: ["**/*.ts"],
    languageOptions: { ecmaVersion: 2022, globals: { ...globals.node, NodeJS: "readonly" } },
    // Nothing type-checks these files before they run, so a name used but never defined is caught here.
    rules: { ...unusedVars, "no-undef": "error" },
  },
);
