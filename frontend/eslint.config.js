// Lint: TypeScript's recommended rules and React's rules of hooks over the front end's sources.
import js from "@eslint/js";
import globals from "globals";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/", ".browser-shots/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    // Node scripts and browser tests; page functions they send to the browser use its globals.
    files: ["**/*.mjs", "scripts/**", "bench/**", "dev-bridge/**"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ["src/**/*.{ts,tsx}", "tests/**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "warn",
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_" },
      ],
    },
  },
  {
    // The front end flows one way: screens and the frame reach the shell only through the
    // controller and the stores; the bridge's types may still be named.
    files: ["src/screens/**/*.{ts,tsx}", "src/ui/**/*.{ts,tsx}"],
    rules: {
      "@typescript-eslint/no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              group: ["**/bridge", "**/bridge/*"],
              allowTypeImports: true,
              message: "Screens reach the shell through the controller or a store.",
            },
          ],
        },
      ],
    },
  },
);
