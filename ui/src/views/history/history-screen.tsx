import { useState } from "react";
import { InterruptedWork } from "../../components/interrupted-work";
import { useHistoryStore } from "../../stores/history-store";
import { useHistoryUpscalesStore } from "../../stores/history-upscales-store";
import { readEntry } from "./entry";
import { HistoryDetail } from "./history-detail";
import { HistoryList } from "./history-list";

export function HistoryScreen() {
  const entries = useHistoryStore((s) => s.entries);
  const selected = useHistoryStore((s) => s.selectedEntry);
  const selectEntry = useHistoryStore((s) => s.selectEntry);
  const clearUpscaleErrors = useHistoryUpscalesStore((s) => s.clearErrors);
  // The upscale target chosen in this view, kept from entry to entry; none until one is chosen.
  const [target, setTarget] = useState<string | null>(null);

  return (
    <div className="mx-auto flex max-w-[56rem] flex-col gap-6 p-6">
      {selected ? (
        <HistoryDetail
          entry={readEntry(selected)}
          target={target}
          onTarget={setTarget}
          onBack={() => {
            selectEntry(null);
            clearUpscaleErrors(selected.id);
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
