import { useEffect, useState } from "react";
import { ExternalLink, FileText, Mail, MessageSquare, Moon, Shield, Sun } from "lucide-react";
import { SwitchTrack } from "../../components/switch";
import { Wordmark } from "../../components/wordmark";
import { appVersion, openUrl } from "../../lib/shell";
import { useThemeStore } from "../../stores/theme-store";
import { AccountCard } from "./account-card";
import { EXTERNAL_LINKS, type ExternalLink as LinkKey } from "./links";
import { CARD, Section } from "./section";
import { UpdatePanel } from "./update-panel";

function LinkRow({ link, text, document }: { link: LinkKey; text: string; document?: boolean }) {
  return (
    <button
      type="button"
      onClick={() => void openUrl(EXTERNAL_LINKS[link]).catch(() => {})}
      className={`${CARD} flex w-full items-center gap-3 px-4 py-3 text-left text-sm text-text transition-colors hover:bg-surface-hover`}
    >
      {document && <FileText aria-hidden size={16} className="text-text-muted" />}
      <span className="flex-1">{text}</span>
      <ExternalLink aria-hidden size={14} className="text-text-muted" />
    </button>
  );
}

function AppearanceCard() {
  const theme = useThemeStore((s) => s.theme);
  const toggle = useThemeStore((s) => s.toggle);
  const light = theme === "light";
  return (
    <Section title="Appearance" icon={light ? Sun : Moon}>
      <button
        type="button"
        role="switch"
        aria-checked={light}
        aria-label="Theme"
        onClick={toggle}
        className={`${CARD} flex w-full items-center justify-between gap-4 px-4 py-3 text-left`}
      >
        <span>
          <span className="block text-sm font-medium text-text">Theme</span>
          <span className="block text-xs text-text-muted">{light ? "Light mode" : "Dark mode"}</span>
        </span>
        <SwitchTrack on={light} />
      </button>
    </Section>
  );
}

function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    appVersion().then(
      (v) => live && setVersion(v),
      (error) => console.error("The application version is unavailable:", error),
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

function AboutCard() {
  const version = useAppVersion();
  return (
    <section aria-label="About" className={`${CARD} flex flex-col gap-3 p-5`}>
      <Wordmark height={24} className="self-start" />
      <p className="text-sm text-text-muted">AI-powered video transitions by Quillmere. Drop two clips, get a seamless transition.</p>
      {version && <p className="text-xs text-text-muted">Version {version}</p>}
      <hr className="border-border" />
      <UpdatePanel />
    </section>
  );
}

export function SettingsScreen() {
  return (
    <div className="mx-auto flex max-w-[42rem] flex-col gap-6 p-6">
      <h1 className="text-2xl font-bold text-text">Settings</h1>
      <Section title="Account" icon={Mail}>
        <AccountCard />
      </Section>
      <AppearanceCard />
      <Section title="Support" icon={MessageSquare}>
        <div className="flex flex-col gap-2">
          <LinkRow link="feedback" text="Send feedback or report a bug" />
          <LinkRow link="support" text="Help & support" />
        </div>
      </Section>
      <Section title="Legal" icon={Shield}>
        <div className="flex flex-col gap-2">
          <LinkRow link="terms" text="Terms of Service" document />
          <LinkRow link="privacy" text="Privacy Policy" document />
          <p className="text-xs text-text-muted">By using Orvix, you agree to our Terms of Service and Privacy Policy.</p>
        </div>
      </Section>
      <AboutCard />
    </div>
  );
}
