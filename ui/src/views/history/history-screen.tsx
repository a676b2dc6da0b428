import { ViewPlaceholder } from "../../components/view-placeholder";

export function HistoryScreen() {
  return <ViewPlaceholder title="History" />;
}
