// The recovery password's live rule: the length row gates the button, the strength row is the
// back end's advice (`password_check`) and never gates anything. Answers are ordered by a
// sequence number, so a slow answer for an older text never overwrites a newer one.
import { RECOVERY_MIN } from "./errors.js";

export const LENGTH_ROW = "At least 8 characters";
export const STRONG_ROW = "Stronger: 10+ characters with upper and lowercase letters, a number and a symbol";

// The back end's advice is written for a password whose rule is 10 characters; here 8 is the rule
// and 10 the stronger step, so its length sentence is said as that step.
export function adviceText(answer) {
  const text = typeof answer === "string" ? answer : "";
  return text === "Use at least 10 characters." ? "For a stronger password, use at least 10 characters." : text;
}

export function lengthMet(password) {
  return String(password ?? "").length >= RECOVERY_MIN;
}

// `ask(password)` answers the advice sentence or null; `paint(view)` draws
// { lengthOk, canSubmit, strongOk, advice } and is called at once and again when advice arrives.
export function makePasswordAdvice(ask, paint) {
  let seq = 0;
  let strongOk = false;
  let advice = "";
  return {
    update(password) {
      const value = String(password ?? "");
      const mine = ++seq;
      const lengthOk = lengthMet(value);
      if (!value) {
        strongOk = false;
        advice = "";
      }
      paint({ lengthOk, canSubmit: lengthOk, strongOk, advice });
      if (!value) return Promise.resolve();
      return Promise.resolve()
        .then(() => ask(value))
        .then(
          (answer) => {
            if (mine !== seq) return;
            advice = adviceText(answer);
            strongOk = !advice;
            paint({ lengthOk, canSubmit: lengthOk, strongOk, advice });
          },
          () => {},
        );
    },
  };
}
