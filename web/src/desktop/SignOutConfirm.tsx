import { Modal } from "../ui/Modal";

/** Asked before signing out while a timer runs: the timer goes on, but this window loses sight of it. */
export function SignOutConfirm({ confirm, cancel }: { confirm: () => void; cancel: () => void }) {
  return (
    <Modal labelledBy="sign-out-title" describedBy="sign-out-text" onClose={cancel}>
      <h2 id="sign-out-title" class="card-title">
        Sign out while a timer runs?
      </h2>
      <p id="sign-out-text" class="card-text">
        The timer keeps running on the service. This computer stops showing it and keeps what it captures locally
        until you sign in again.
      </p>
      <div class="actions">
        <button type="button" class="button" onClick={cancel} autofocus>
          Keep me signed in
        </button>
        <button type="button" class="button primary" onClick={confirm}>
          Sign out
        </button>
      </div>
    </Modal>
  );
}
