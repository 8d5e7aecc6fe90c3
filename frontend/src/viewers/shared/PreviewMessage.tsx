// A notice shown in place of a preview: a serif title and a short text below it.

export function PreviewMessage({ title, body }: { title: string; body: string }) {
  return (
    <div className="flex h-full w-full items-center justify-center p-6" data-ql-preview-message="">
      <div className="max-w-md text-center">
        <h2 className="font-serif text-xl text-paper">{title}</h2>
        <p className="mt-2 text-sm text-muted">{body}</p>
      </div>
    </div>
  );
}
