// Wires one recovery password form to its live rule: the length row enables the button, the
// strength row and its advice line follow the back end's `password_check`.
import { $, invoke } from "./bridge.js";
import { clearFieldError } from "./ui_errors.js";
import { makePasswordAdvice } from "./password_advice.js";
import { RECOVERY_MIN } from "./errors.js";

// Ids: { field, button, lenRow, strongRow, advice }. `busy()` keeps the button off while a
// request runs. Answers the function that runs the rule again (after a save empties the field).
export function wirePasswordRules(ids, busy = () => false) {
  const field = $(ids.field);
  const paint = (v) => {
    $(ids.lenRow).classList.toggle("met", v.lengthOk);
    $(ids.strongRow).classList.toggle("met", v.strongOk);
    const advice = $(ids.advice);
    if (advice && advice.textContent !== v.advice) advice.textContent = v.advice;
    $(ids.button).disabled = !v.canSubmit || busy();
    if (v.lengthOk) clearFieldError(field);
  };
  const rule = makePasswordAdvice((password) => invoke("password_check", { password }), paint);
  const run = () => rule.update(field.value);
  field.addEventListener("input", run);
  run();
  return run;
}

// The unlock fields share the minimum but show no advice: the password already exists.
export function wireMinimumLength(fieldId, buttonId, busy = () => false) {
  const field = $(fieldId);
  const run = () => {
    const ok = field.value.length >= RECOVERY_MIN;
    $(buttonId).disabled = !ok || busy();
    if (ok) clearFieldError(field);
  };
  field.addEventListener("input", run);
  run();
  return run;
}
