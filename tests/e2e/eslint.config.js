// Linted by the front end's ESLint and rules (`npm run lint` in frontend/ checks this folder too).
export { endToEnd as default } from "../../frontend/eslint.config.js";
