/*
 * Pairs a toolbar command with the heading level it may need; the factories set both fields, so
 * formatting code can switch on the kind and read the level for headings alone.
 */
#pragma once

// One formatting command of the Markdown editor's toolbar.
struct MarkdownEditAction {
    enum class Kind {
        heading,
        bold,
        italic,
        strikethrough,
        inlineCode,
        bulletList,
        numberedList,
        quote,
        link,
    };

    Kind kind = Kind::bold;
    int level = 0; // heading only

    static MarkdownEditAction heading(int level) { return {Kind::heading, level}; }
    static MarkdownEditAction bold() { return {Kind::bold, 0}; }
    static MarkdownEditAction italic() { return {Kind::italic, 0}; }
    static MarkdownEditAction strikethrough() { return {Kind::strikethrough, 0}; }
    static MarkdownEditAction inlineCode() { return {Kind::inlineCode, 0}; }
    static MarkdownEditAction bulletList() { return {Kind::bulletList, 0}; }
    static MarkdownEditAction numberedList() { return {Kind::numberedList, 0}; }
    static MarkdownEditAction quote() { return {Kind::quote, 0}; }
    static MarkdownEditAction link() { return {Kind::link, 0}; }

    // The level tells headings apart only.
    friend bool operator==(const MarkdownEditAction& a, const MarkdownEditAction& b) {
        // heading(1) and heading(2) differ, but two bold actions are equal whatever their levels,
        // so a stray level on a non-heading action does no harm.
        return a.kind == b.kind && (a.kind != Kind::heading || a.level == b.level);
    }
};
