// The recovery password's live rule: the length row gates the button, the strength row is the
// back end's advice (`password_check`) and never gates anything. Answers are ordered by a
// sequence number, so a slow answer for an older text never overwrites a newer one.
import { RECOVERY_MIN } from "./errors.js";

export const LENGTH_ROW = "At least 8 characters";
export const STRONG_ROW = "Stronger: 10+ characters with upper and lowercase letters, a number and a symbol";

// The back end's sentences are written for an account password, whose rule they are; here 8
// characters is the rule and the strength row only advice, so each is said as the stronger step.
// A sentence for a composition the strength row names leaves the row unmet.
const STRONGER_STEP = {
  "Use at least 10 characters.": "use at least 10 characters.",
  "Add a lowercase letter.": "add a lowercase letter.",
  "Add an uppercase letter.": "add an uppercase letter.",
  "Add a number.": "add a number.",
  "Add a symbol.": "add a symbol.",
};
// The back end judges predictability only once every composition rule holds, so the row's words
// are met: the row is ticked and the note says what is left.
const PREDICTABLE = "That password is too common or predictable. Pick something less guessable.";
export const PREDICTABLE_ADVICE = "Still easy to guess: a less predictable password is stronger.";
// An account password's upper bound; a recovery password has none.
const TOO_LONG = "Use at most 200 characters.";

// The advice line and the strength row for the back end's answer (a sentence, or null when
// the password breaks no rule).
export function strengthView(answer) {
  const text = typeof answer === "string" ? answer : "";
  if (!text || text === TOO_LONG) return { strongOk: true, advice: "" };
  if (text === PREDICTABLE) return { strongOk: true, advice: PREDICTABLE_ADVICE };
  const step = STRONGER_STEP[text];
  return { strongOk: false, advice: step ? "For a stronger password, " + step : text };
}

export function lengthMet(password) {
  return String(password ?? "").length >= RECOVERY_MIN;
}

// `ask(password)` answers the advice sentence or null; `paint(view)` draws
// { lengthOk, canSubmit, strongOk, advice } and is called at once and again when advice arrives.
// Below the minimum the length row is what is missing: no stronger step is advised before it.
export function makePasswordAdvice(ask, paint) {
  let seq = 0;
  let strongOk = false;
  let advice = "";
  return {
    update(password) {
      const value = String(password ?? "");
      const mine = ++seq;
      const lengthOk = lengthMet(value);
      if (!lengthOk) {
        strongOk = false;
        advice = "";
      }
      paint({ lengthOk, canSubmit: lengthOk, strongOk, advice });
      if (!lengthOk) return Promise.resolve();
      return Promise.resolve()
        .then(() => ask(value))
        .then(
          (answer) => {
            if (mine !== seq) return;
            ({ strongOk, advice } = strengthView(answer));
            paint({ lengthOk, canSubmit: lengthOk, strongOk, advice });
          },
          () => {},
        );
    },
  };
}
