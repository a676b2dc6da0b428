import { ViewPlaceholder } from "../../components/view-placeholder";

export function CreditsScreen() {
  return <ViewPlaceholder title="Credits" />;
}
