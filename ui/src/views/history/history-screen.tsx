import { InterruptedWork } from "../../components/interrupted-work";
import { useHistoryStore } from "../../stores/history-store";
import { readEntry } from "./entry";
import { HistoryDetail } from "./history-detail";
import { HistoryList } from "./history-list";
import { useUpscalePanel } from "./use-upscale-panel";

export function HistoryScreen() {
  const entries = useHistoryStore((s) => s.entries);
  const selected = useHistoryStore((s) => s.selectedEntry);
  const selectEntry = useHistoryStore((s) => s.selectEntry);
  const upscale = useUpscalePanel();

  return (
    <div className="mx-auto flex max-w-[56rem] flex-col gap-6 p-6">
      {selected ? (
        <HistoryDetail
          entry={readEntry(selected)}
          upscale={upscale}
          onBack={() => {
            selectEntry(null);
            upscale.clearMessages();
          }}
        />
      ) : (
        <>
          <h1 className="text-2xl font-bold text-text">History</h1>
          <InterruptedWork />
          <HistoryList entries={entries.map(readEntry)} />
        </>
      )}
    </div>
  );
}
