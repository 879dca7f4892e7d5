import { Component, type ComponentChildren } from "preact";

export const RENDER_ERROR_TEXT = "Something went wrong. Reload the page to try again.";

interface Props {
  children: ComponentChildren;
}

/** Replaces the page with a plain message when drawing it fails, rather than leave it half drawn. */
export class ErrorBoundary extends Component<Props, { failed: boolean }> {
  override state = { failed: false };

  override componentDidCatch(error: unknown): void {
    console.error(error);
    this.setState({ failed: true });
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    return (
      <main class="centre" data-screen="render-error">
        <section class="card" role="alert">
          <p class="card-text">{RENDER_ERROR_TEXT}</p>
          <button type="button" class="button primary" onClick={() => window.location.reload()}>
            Reload
          </button>
        </section>
      </main>
    );
  }
}
