import { ViewPlaceholder } from "../../components/view-placeholder";

export function GenerateScreen() {
  return <ViewPlaceholder title="New" />;
}
