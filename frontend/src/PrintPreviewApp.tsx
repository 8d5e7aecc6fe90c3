/** The print-preview window's page; it shows the markup the main window hands over. */
export function PrintPreviewApp() {
  return <main data-ql-print-preview="" className="h-full w-full bg-ink" />;
}
