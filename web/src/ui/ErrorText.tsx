import type { ExplainedError } from "../lib/errors";

/** A failure in plain words, with the technical text folded away under "Details". */
export function ErrorText({ error, id, class: className }: { error: ExplainedError | null; id?: string; class?: string }) {
  return (
    <div id={id} class={`error ${className ?? ""}`.trim()} role="alert">
      {error !== null && (
        <>
          <span class="error-message">{error.message}</span>
          {error.detail !== null && error.detail !== error.message && (
            <details class="error-details">
              <summary>Details</summary>
              <code>{error.detail}</code>
            </details>
          )}
        </>
      )}
    </div>
  );
}
