import { useEffect, useRef, useState, type DragEvent } from "react";
import { Film, ImageIcon, Upload } from "lucide-react";
import { dropZoneRegistry, ensureDropListener, pickMediaFile } from "../lib/drop-zones";
import { fileExtension, imagePreviewUri, isImagePath } from "../lib/file-kinds";
import { fileName } from "../lib/paths";
import { readFileBytes } from "../lib/shell";

type Props = {
  label: string;
  sublabel: string;
  filePath: string | null;
  preview: string | null;
  onDrop: (path: string, preview: string | null) => void;
  zoneId: string;
};

/** Hands a chosen file to the owner, with a data URI preview for images whose bytes can be read. */
export function takeFile(path: string, onDrop: Props["onDrop"]): void {
  if (!isImagePath(path)) {
    onDrop(path, null);
    return;
  }
  readFileBytes(path).then(
    (bytes) => onDrop(path, imagePreviewUri(bytes, fileExtension(path))),
    () => onDrop(path, null),
  );
}

export function DropZone({ label, sublabel, filePath, preview, onDrop, zoneId }: Props) {
  const element = useRef<HTMLDivElement>(null);
  const [highlight, setHighlight] = useState(false);
  // The registry entry reads the newest handler through this, so a new onDrop from the owner does
  // not move the zone to the end of the registry (the first zone takes drops that miss every zone).
  const handler = useRef(onDrop);
  // eslint-disable-next-line react-hooks/refs -- written in render so a drop right after an update takes the new handler
  handler.current = onDrop;

  useEffect(() => {
    ensureDropListener();
    dropZoneRegistry.set(zoneId, {
      getRect: () => element.current?.getBoundingClientRect() ?? { left: 0, right: -1, top: 0, bottom: -1 },
      onFile: (path) => takeFile(path, handler.current),
    });
    return () => {
      dropZoneRegistry.delete(zoneId);
    };
  }, [zoneId]);

  const browse = () => {
    pickMediaFile().then(
      (path) => {
        if (path) takeFile(path, handler.current);
      },
      (error) => console.error("The file dialog failed:", error),
    );
  };

  const dragOver = (event: DragEvent) => {
    event.preventDefault();
    setHighlight(true);
  };

  const look = highlight
    ? "scale-[1.02] border-accent bg-accent/10"
    : filePath
      ? "border-border-focus bg-surface"
      : "border-border bg-surface hover:border-text-muted hover:bg-surface-hover";

  return (
    <div
      ref={element}
      role="button"
      tabIndex={0}
      aria-label={filePath ? `${label}: ${fileName(filePath)}` : `${label}: drop or click to browse`}
      data-zone={zoneId}
      onClick={browse}
      onKeyDown={(event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          browse();
        }
      }}
      onDragEnter={dragOver}
      onDragOver={dragOver}
      onDragLeave={() => setHighlight(false)}
      onDrop={(event) => {
        event.preventDefault();
        setHighlight(false);
      }}
      className={`flex min-h-[200px] min-w-0 cursor-pointer flex-col items-center justify-center gap-2 rounded-xl border-2 border-dashed p-4 text-center transition-all ${look}`}
    >
      {filePath ? <Chosen label={label} filePath={filePath} preview={preview} /> : <Empty label={label} sublabel={sublabel} />}
    </div>
  );
}

function Empty({ label, sublabel }: { label: string; sublabel: string }) {
  return (
    <>
      <Upload aria-hidden size={28} className="text-text-muted" />
      <p className="text-sm font-medium text-text-muted">{label}</p>
      <p className="text-xs text-text-muted">{sublabel}</p>
      <p className="text-xs text-text-muted">Drop or click to browse</p>
    </>
  );
}

function Chosen({ label, filePath, preview }: { label: string; filePath: string; preview: string | null }) {
  const image = isImagePath(filePath);
  return (
    <>
      {preview ? (
        <img src={preview} alt={label} className="max-h-[120px] max-w-full rounded-md object-contain" />
      ) : (
        <Film aria-hidden size={36} className="text-accent" />
      )}
      <p className="text-sm font-medium text-text">{label}</p>
      <p className="max-w-[200px] truncate text-xs text-text-muted" title={filePath}>
        {fileName(filePath)}
      </p>
      <span className="inline-flex items-center gap-1 rounded-full bg-surface-hover px-2 py-0.5 text-[11px] text-text-muted">
        {image ? <ImageIcon aria-hidden size={12} /> : <Film aria-hidden size={12} />}
        {image ? " Image" : " Video"}
      </span>
    </>
  );
}
