"""A manual page made from a tool's own help text, so `man calendar-relay` and `man
quillon-probe` say what `--help` says, and never something else."""


def escaped(line):
    """One line of text as roff shows it unchanged."""
    line = line.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + line if line.startswith((".", "'")) else line


def man_page(name, summary, help_text, version, see_also):
    """The roff text of section 1's page of `name`."""
    lines = [f'.TH {name.upper()} 1 "" "{version}" "Corvanth and Quillon"',
             ".SH NAME", f"{escaped(name)} \\- {escaped(summary)}",
             ".SH DESCRIPTION", ".nf"]
    lines += [escaped(line) for line in help_text.rstrip("\n").splitlines()]
    lines += [".fi", ".SH SEE ALSO", ".nf"]
    lines += [escaped(line) for line in see_also]
    lines.append(".fi")
    return "\n".join(lines) + "\n"
