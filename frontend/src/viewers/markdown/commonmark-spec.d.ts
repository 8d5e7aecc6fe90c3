// CommonMark's own published examples, used as round-trip fixtures.
declare module "commonmark-spec" {
  export const tests: { markdown: string; html: string; example: number; section: string }[];
  export const text: string;
}
