export function legalIds(): string[];
export function guideLanguages(): string[];
export function sanitizeLegal(html: string): string;
export function sanitizeGuide(html: string): string;
export const GENERATED_MARK: string;
