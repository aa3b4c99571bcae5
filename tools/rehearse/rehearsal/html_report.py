def write_html(path, outcomes, checks):
    open(path, "w").write("todo")
