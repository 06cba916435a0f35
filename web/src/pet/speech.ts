// The pet's voice: plays the speech the host sends part by part, marks the
// pet while it speaks and tells the other windows so.
import { SpeechPlayer, SpeechReceiver, type SpeechContext } from "../voice/player";
import { logFailure, type Listen, type PageHost } from "./scene";

export interface PetSpeech {
  listen(on: Listen): void;
  // Touching the pet hushes it at once, without waiting for the side-car.
  hush(): void;
  stop(): void;
}

// `audio` makes the output when the first part arrives.
export function petSpeech(canvas: HTMLElement, host: PageHost, audio: () => SpeechContext): PetSpeech {
  // The other windows learn from `pet-speaking` that the pet speaks.
  const speakingChanged = (speaking: boolean) => {
    canvas.toggleAttribute("data-speaking", speaking);
    host.emit("pet-speaking", speaking).catch((e) => logFailure("pet-speaking", e));
  };
  const speech = new SpeechReceiver(new SpeechPlayer(audio, speakingChanged));

  return {
    listen(on) {
      on<unknown>("speech", (event) => speech.receive(event));
    },
    hush() {
      if (!speech.player.speaking) return;
      speech.stop();
      host.invoke("stop_speech").catch(() => {});
    },
    stop: () => speech.player.stop(),
  };
}
